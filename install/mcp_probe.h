#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "services/mcp_http_client.h"

namespace tessel::install {

// The one probe body: a JSON-RPC notifications/initialized notification, 66 bytes, no newline.
inline constexpr std::string_view kMCPProbeBody =
    R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})";

// The probe request for `url`: POST, Content-Type application/json, Accept
// "application/json, text/event-stream", "Authorization: Bearer <key>" only when a key is given
// (an empty key still sends "Bearer "), the fixed body, the time-out.
services::MCPHTTPRequest mcpProbeRequest(const std::string& url,
                                         const std::optional<std::string>& accessKey,
                                         double timeoutSeconds);

// Sends the probe through `httpClient` and returns the bare status; 3xx, 4xx and 5xx are
// returned like any other. Transport errors and cancellation pass through unchanged; an answer
// reported for another URL than `url` throws ValidationError kMCPVerificationInvalidResponse.
int mcpAuthenticationStatus(const std::string& url, const std::optional<std::string>& accessKey,
                            double timeoutSeconds, services::MCPHTTPClient& httpClient,
                            std::stop_token stop = {});

}  // namespace tessel::install
