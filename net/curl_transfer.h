#pragma once

#include <functional>
#include <stop_token>

#include "net/body_sink.h"
#include "net/curl_request.h"
#include "net/http_client.h"

namespace tessel::net {

// Sends one request on a new easy handle (see CurlRequest for the fixed policy) and hands the
// body to `sink`. The response carries the request's URL text unchanged, the headers of the last
// response only, and whatever body the sink kept. Throws HttpError when no answer could be read or
// a bound of the request was passed (each deadline, the body size; the transfer is abandoned at
// once), and base::CancellationError for any failure once `stop` has been requested (a stop aborts
// a running transfer promptly). `head`, when given, sees the final answer's header before any body
// byte is read; what it or the sink's consumer throws ends the transfer and passes unchanged.
HttpResponse performCurlTransfer(const HttpRequest& request, BodySink& sink, std::stop_token stop,
                                 const CurlTransferSettings& settings,
                                 const std::function<void(const HttpResponseHead&)>& head = {});

}  // namespace tessel::net
