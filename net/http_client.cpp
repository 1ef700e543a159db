#include "net/http_client.h"

#include <utility>

#include "net/body_sink.h"

namespace tessel::net {

HttpResponse HttpClient::download(const HttpRequest& request, int fd, const DownloadProgressCallback& progress,
                                  std::stop_token stop) {
  HttpResponse response = data(request, std::move(stop));
  BodySink sink(request.maxBodyBytes, fd, progress, request.truncateBody);
  sink.begin(response.status, response.body.size());
  sink.append(response.body);
  response.body = sink.takeBody();
  return response;
}

}  // namespace tessel::net
