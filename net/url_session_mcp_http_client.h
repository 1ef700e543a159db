#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "net/mcp_no_redirect_delegate.h"

namespace tessel::net {

// What the owner of a session fixes at construction. Nothing here is ever read from the
// environment, so no variable can redirect or weaken a keyed request.
struct URLSessionOptions {
  // A CA bundle trusted instead of the system's roots (tests with a CA of their own).
  std::optional<std::filesystem::path> caFile = std::nullopt;
  // libcurl CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT", so that a test can
  // reach a made-up name on loopback with TLS verification left on.
  std::vector<std::string> connectTo = {};
  // Refuse every URL that is not https.
  bool httpsOnly = false;

  bool operator==(const URLSessionOptions&) const = default;
};

// The client for keyed requests to the Core's public endpoint: requests run on a session that
// this client keeps for its owner (DNS answers and TLS sessions shared between requests). It never
// uses a proxy and never follows a redirect; TLS peer and host verification are always on.
// Safe to use from several threads at once.
class URLSessionMCPHTTPClient : public HttpClient {
 public:
  explicit URLSessionMCPHTTPClient(URLSessionOptions options = {}, MCPNoRedirectDelegate delegate = {});
  ~URLSessionMCPHTTPClient() override;
  URLSessionMCPHTTPClient(const URLSessionMCPHTTPClient&) = delete;
  URLSessionMCPHTTPClient& operator=(const URLSessionMCPHTTPClient&) = delete;

  // Sends the request on the session within its bounds; a stop request aborts it with
  // CancellationError.
  HttpResponse data(const HttpRequest& request, std::stop_token stop = {}) override;
  // Streams a 2xx body to `fd` as it arrives, on the session and within the request's bounds.
  HttpResponse download(const HttpRequest& request, int fd, const DownloadProgressCallback& progress,
                        std::stop_token stop = {}) override;
  // Hands the answer to `handler` as it arrives, on the session and within the request's bounds.
  HttpResponse stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop = {}) override;

  // The options the session was made with.
  const URLSessionOptions& options() const;
  // The redirect policy passed with every request.
  const MCPNoRedirectDelegate& delegate() const { return delegate_; }

 private:
  struct Session;
  std::unique_ptr<Session> session_;
  MCPNoRedirectDelegate delegate_;
};

}  // namespace tessel::net
