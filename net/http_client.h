#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::net {

// The largest body a request accepts unless it names its own bound.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 16 * 1024 * 1024;

// One HTTP request; headers are sent in the order given.
struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Whole-transfer bound: connect, send and receive together.
  std::chrono::milliseconds timeout{60000};
  // Bound on the wait from the start until the answer's header has arrived; none when unset.
  std::optional<std::chrono::milliseconds> headerTimeout = std::nullopt;
  // Longest stretch in which no byte is sent or received; none when unset.
  std::optional<std::chrono::milliseconds> idleTimeout = std::nullopt;
  // The most body bytes accepted (kept or written to a descriptor); one more aborts the transfer.
  std::uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
  // A body past maxBodyBytes is cut instead of refused: the first maxBodyBytes bytes are kept, the
  // rest is never read and the transfer ends there with the answer as received so far.
  bool truncateBody = false;

  bool operator==(const HttpRequest&) const = default;
};

// The answer to one request. Redirects are never followed, so `url` is the request's URL text.
struct HttpResponse {
  int status = 0;
  std::string url;
  // Header fields of the final answer, in the order received, names as the server sent them.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool operator==(const HttpResponse&) const = default;
};

// Why a request got no usable answer.
enum class HttpFailure {
  // Refused, reset, TLS failure, bad URL or request, a download that could not be written ...
  transport,
  // The body grew past the request's maxBodyBytes.
  bodyTooLarge,
  // The answer's header did not arrive within headerTimeout.
  headerTimeout,
  // No byte moved for idleTimeout.
  idleTimeout,
  // The whole transfer outlasted timeout.
  timeout,
};

// A transport failure: no answer could be read, or not within the request's bounds.
struct HttpError : std::runtime_error {
  explicit HttpError(const std::string& what, HttpFailure failure = HttpFailure::transport)
      : std::runtime_error(what), failure(failure) {}

  HttpFailure failure;
};

// The Content-Length that `headers` declare; none when they declare none (or none readable).
std::optional<std::uint64_t> declaredContentLength(const std::vector<std::pair<std::string, std::string>>& headers);

// The final answer's status and header fields, as they stand when its header ends.
struct HttpResponseHead {
  int status = 0;
  // The request's URL text: redirects are never followed.
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;

  bool operator==(const HttpResponseHead&) const = default;

  // The declared Content-Length; none when the answer declares none (or none readable).
  std::optional<std::uint64_t> contentLength() const { return declaredContentLength(headers); }
};

// How a caller takes an answer as it arrives, instead of having it kept or written.
struct HttpStreamHandler {
  // Called once the final answer's header has ended, before any body byte is read. Whatever it
  // throws ends the transfer there and reaches the caller unchanged.
  std::function<void(const HttpResponseHead&)> head;
  // Called with each piece of the body, in order. Whatever it throws ends the transfer and
  // reaches the caller unchanged.
  std::function<void(std::string_view piece)> body;
};

// How far a download has come.
struct DownloadProgress {
  std::uint64_t received = 0;
  // The body's announced length; unset when the server did not say.
  std::optional<std::uint64_t> total = std::nullopt;

  bool operator==(const DownloadProgress&) const = default;
};

// Called on the requesting thread after each piece of a download is written.
using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

// The HTTP seam; the live clients may be called from several threads at once.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and returns whatever status came back (3xx included); throws HttpError
  // on a transport failure and base::CancellationError on any failure after `stop` was requested.
  virtual HttpResponse data(const HttpRequest& request, std::stop_token stop = {}) = 0;
  // As data(), but a 2xx answer's body is written to `fd` as it arrives (with a progress call after
  // each piece) and the response's body stays empty; any other answer's body comes back as data()
  // returns it. The default runs data() and writes the body at once, for clients that do not stream.
  virtual HttpResponse download(const HttpRequest& request, int fd, const DownloadProgressCallback& progress,
                                std::stop_token stop = {});
  // As data(), but the answer goes to `handler` as it arrives: its header to `head`, then every
  // piece of its body (whatever the status) to `body`; the response's body stays empty. The
  // request's maxBodyBytes still bounds the body. The default runs data() and hands the whole
  // answer over at once, for clients that do not stream.
  virtual HttpResponse stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop = {});
};

}  // namespace tessel::net
