#pragma once

#include <curl/curl.h>

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "services/mcp_http_client.h"

namespace tessel::services {

// What a client decides about its transfers beyond the request itself.
struct CurlTransferSettings {
  // The session's share handle (DNS answers, TLS sessions); null shares nothing.
  CURLSH* share = nullptr;
  // Open a new connection for the transfer and close it afterwards.
  bool freshConnection = false;
  // A CA bundle trusted instead of the system's roots.
  std::optional<std::string> caFile;
  // CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> connectTo;
};

// Runs libcurl's process-wide set-up exactly once; call it before making any libcurl handle.
void ensureCurlInitialised();

// Sends one request on a new easy handle: redirects never followed, no proxy whatever the
// environment says, no cookie engine, TLS verification on, the request's time-out. The response
// carries the request's URL text unchanged and the headers of the last response only. Throws
// MCPHTTPError when no answer could be read, and base::CancellationError for any failure once
// `stop` has been requested (a stop aborts a running transfer promptly).
MCPHTTPResponse performCurlTransfer(const MCPHTTPRequest& request, std::stop_token stop,
                                    const CurlTransferSettings& settings);

}  // namespace tessel::services
