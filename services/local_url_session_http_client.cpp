#include "services/local_url_session_http_client.h"

#include <utility>

#include "services/curl_transfer.h"

namespace tessel::services {

MCPHTTPResponse LocalURLSessionHTTPClient::data(const MCPHTTPRequest& request, std::stop_token stop) {
  // Nothing is shared: no share handle, and the connection is opened for this request alone.
  CurlTransferSettings isolated;
  isolated.freshConnection = true;
  return performCurlTransfer(request, std::move(stop), isolated);
}

}  // namespace tessel::services
