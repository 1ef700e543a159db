/*
 * Turns each call into one blocking transfer: it picks where the body goes by building a BodySink,
 * then runs performCurlTransfer with the settings from isolated(). The sink lives on the caller's
 * stack and no member is read or written, so concurrent calls do not meet here.
 */
#include "net/local_url_session_http_client.h"

#include <utility>

#include "net/curl_transfer.h"

namespace tessel::net {
namespace {

// Nothing is shared: no share handle, and the connection is opened for this request alone.
CurlTransferSettings isolated() {
  CurlTransferSettings settings;
  settings.freshConnection = true;
  return settings;
}

}  // namespace

HttpResponse LocalURLSessionHTTPClient::data(const HttpRequest& request, std::stop_token stop) {
  BodySink kept(request.maxBodyBytes, request.truncateBody);
  return performCurlTransfer(request, kept, std::move(stop), isolated());
}

HttpResponse LocalURLSessionHTTPClient::download(const HttpRequest& request, int fd,
                                                 const DownloadProgressCallback& progress, std::stop_token stop) {
  BodySink streamed(request.maxBodyBytes, fd, progress, request.truncateBody);
  return performCurlTransfer(request, streamed, std::move(stop), isolated());
}

HttpResponse LocalURLSessionHTTPClient::stream(const HttpRequest& request, const HttpStreamHandler& handler,
                                               std::stop_token stop) {
  // With no body handler set, a function that drops the bytes gives the sink something it can
  // call.
  BodySink handed(request.maxBodyBytes, handler.body ? handler.body : [](std::string_view) {});
  return performCurlTransfer(request, handed, std::move(stop), isolated(), handler.head);
}

}  // namespace tessel::net
