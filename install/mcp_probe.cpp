#include "install/mcp_probe.h"

#include <chrono>
#include <cmath>
#include <utility>

#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

// A status line always carries three digits; anything else means no HTTP answer was read.
bool isHTTPStatus(int status) { return status >= 100 && status <= 999; }

std::chrono::milliseconds requestTimeout(double seconds) {
  // A negative or NaN time-out is spent already; the client still ends such a request at once.
  if (!(seconds > 0)) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

services::MCPHTTPRequest mcpProbeRequest(const std::string& url,
                                         const std::optional<std::string>& accessKey,
                                         double timeoutSeconds) {
  services::MCPHTTPRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
  if (accessKey) request.headers.emplace_back("Authorization", "Bearer " + *accessKey);
  request.body = std::string(kMCPProbeBody);
  request.timeout = requestTimeout(timeoutSeconds);
  return request;
}

int mcpAuthenticationStatus(const std::string& url, const std::optional<std::string>& accessKey,
                            double timeoutSeconds, services::MCPHTTPClient& httpClient,
                            std::stop_token stop) {
  // Transport errors and cancellation leave here unchanged: the caller decides what they mean.
  services::MCPHTTPResponse response =
      httpClient.data(mcpProbeRequest(url, accessKey, timeoutSeconds), std::move(stop));
  // An answer for any other URL text (a client that followed a redirect, say) says nothing about
  // this endpoint.
  if (!isHTTPStatus(response.status) || response.url != url) {
    throw config::ValidationError(config::L10n::text(kMCPVerificationInvalidResponse));
  }
  return response.status;
}

}  // namespace tessel::install
