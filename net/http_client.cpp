/*
 * Default download() and stream() for clients that implement only data(). Both wait for the
 * complete answer, then replay it through a BodySink or the caller's handler, so nothing is
 * delivered if data() throws. The Content-Length parser here also serves HttpResponseHead.
 */
#include "net/http_client.h"

#include <charconv>
#include <utility>

#include "base/text.h"

#include "net/body_sink.h"

namespace tessel::net {

HttpResponse HttpClient::download(const HttpRequest& request, int fd, const DownloadProgressCallback& progress,
                                  std::stop_token stop) {
  HttpResponse response = data(request, std::move(stop));
  BodySink sink(request.maxBodyBytes, fd, progress, request.truncateBody);
  sink.begin(response.status, response.body.size());
  // The result can be ignored: false only means the body was cut, and no more pieces follow.
  sink.append(response.body);
  // Empty after a 2xx answer went to `fd`; otherwise the body the sink kept.
  response.body = sink.takeBody();
  return response;
}

HttpResponse HttpClient::stream(const HttpRequest& request, const HttpStreamHandler& handler, std::stop_token stop) {
  HttpResponse response = data(request, std::move(stop));
  if (handler.head) handler.head({response.status, response.url, response.headers});
  if (handler.body && !response.body.empty()) handler.body(response.body);
  response.body.clear();
  return response;
}

std::optional<std::uint64_t> declaredContentLength(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers) {
    // The first matching field decides; later ones are not looked at.
    if (base::asciiLowercased(name) != "content-length") continue;
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // The whole value must be digits that fit 64 bits: "42" gives 42, "42, 42" gives none.
    if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
    return length;
  }
  return std::nullopt;
}

}  // namespace tessel::net
