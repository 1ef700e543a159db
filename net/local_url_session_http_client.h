#pragma once

#include <stop_token>

#include "net/http_client.h"
#include "net/mcp_no_redirect_delegate.h"

namespace tessel::net {

// The loopback client: every request gets a context of its own (a new libcurl handle and a fresh
// connection closed afterwards), with no cache, no cookies, no proxy and no redirect followed.
// Shares nothing between requests, so any number of threads may use one client at once.
class LocalURLSessionHTTPClient : public HttpClient {
 public:
  explicit LocalURLSessionHTTPClient(MCPNoRedirectDelegate delegate = {}) : delegate_(delegate) {}

  // Sends the request within its bounds; a stop request aborts it with CancellationError.
  HttpResponse data(const HttpRequest& request, std::stop_token stop = {}) override;
  // Streams a 2xx body to `fd` as it arrives, within the request's bounds.
  HttpResponse download(const HttpRequest& request, int fd, const DownloadProgressCallback& progress,
                        std::stop_token stop = {}) override;
  // Hands the answer to `handler` as it arrives, within the request's bounds.
  HttpResponse stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop = {}) override;

  // The redirect policy passed with every request.
  const MCPNoRedirectDelegate& delegate() const { return delegate_; }

 private:
  MCPNoRedirectDelegate delegate_;
};

}  // namespace tessel::net
