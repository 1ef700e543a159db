// The public side of a hosted connection: the readiness wait, the keyed probe, the health answer
// and the OAuth discovery documents, all through the integration's public client.
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/json.h"
#include "base/url.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/hosted_connection_integration.h"
#include "install/mcp_probe.h"
#include "install/messages.h"
#include "install/oauth_metadata.h"

namespace tessel::install {
namespace {

constexpr double kPublicTimeoutSeconds = 8;
constexpr std::chrono::milliseconds kPublicTimeout{8000};
constexpr int kReadinessAttempts = 20;

[[noreturn]] void fail(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

// The statuses of an edge or tunnel that has not reached the Core yet.
bool isRetriedStatus(int status) {
  return status == 502 || status == 503 || status == 504 || status == 530;
}

// Whether the health body is a JSON object whose "ok" is the boolean true.
bool reportsHealthy(const std::string& body) {
  base::Json value = base::Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || !value.is_object()) return false;
  auto ok = value.find("ok");
  return ok != value.end() && ok->is_boolean() && ok->get<bool>();
}

}  // namespace

void HostedConnectionIntegration::verifyPublicEndpoint(const std::string& publicEndpoint,
                                                       const std::string& publicOrigin,
                                                       const std::string& accessKey,
                                                       std::stop_token stop) {
  if (!base::parseUrl(publicEndpoint)) fail(kPublicEndpointInvalid);
  waitForPublicMCPReadiness(publicEndpoint, stop);
  if (mcpStatus(publicEndpoint, accessKey, stop) != 202) fail(kPublicMCPAccessKeyRejected);

  if (!reportsHealthy(metadata(metadataURL(publicOrigin, "/healthz"), stop))) {
    fail(kPublicCoreHealthVerificationFailed);
  }
  std::string protectedResource =
      metadata(metadataURL(publicOrigin, "/.well-known/oauth-protected-resource/mcp"), stop);
  checkProtectedResourceMetadata(protectedResource, publicEndpoint, publicOrigin);
  std::string authorizationServer =
      metadata(metadataURL(publicOrigin, "/.well-known/oauth-authorization-server"), stop);
  checkAuthorizationServerMetadata(authorizationServer, publicOrigin);
}

void HostedConnectionIntegration::waitForPublicMCPReadiness(const std::string& url,
                                                            std::stop_token stop) {
  for (int attempt = 0; attempt < kReadinessAttempts; ++attempt) {
    bool lastAttempt = attempt == kReadinessAttempts - 1;
    std::optional<int> status;
    try {
      status = mcpStatus(url, std::nullopt, stop);
    } catch (const config::ValidationError&) {
      // A probe that could not complete is retried like an edge that is not ready yet.
      if (lastAttempt) throw;
    }
    if (status) {
      if (*status == 401) return;
      if (!isRetriedStatus(*status)) fail(kPublicMCPAcceptedUnauthenticated);
      if (lastAttempt) fail(kPublicMCPNotReadyInTime);
    }
    waitBeforePublicRetry(stop);
  }
}

int HostedConnectionIntegration::mcpStatus(const std::string& url,
                                           const std::optional<std::string>& accessKey,
                                           std::stop_token stop) {
  try {
    return mcpAuthenticationStatus(url, accessKey, kPublicTimeoutSeconds, *publicHTTPClient, stop);
  } catch (const base::CancellationError&) {
    throw;
  } catch (...) {
    // A transport failure after a stop request is the stop's doing.
    if (stop.stop_requested()) throw base::CancellationError();
    fail(kCannotCompletePublicMCPVerification);
  }
}

std::string HostedConnectionIntegration::metadataURL(const std::string& origin,
                                                     const std::string& path) {
  auto components = base::parseUrl(origin);
  // With an authority the path must be empty or absolute, or no URL can be formed.
  if (!components || (components->authority && !path.empty() && !path.starts_with('/'))) {
    fail(kCannotGenerateOAuthMetadataURL);
  }
  std::string text;
  if (components->scheme) text += *components->scheme + ":";
  if (components->authority) text += "//" + *components->authority;
  text += path;
  if (components->query) text += "?" + *components->query;
  if (components->fragment) text += "#" + *components->fragment;
  if (text.empty() || !base::parseUrl(text)) fail(kCannotGenerateOAuthMetadataURL);
  return text;
}

std::string HostedConnectionIntegration::metadata(const std::string& url, std::stop_token stop) {
  services::MCPHTTPRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = kPublicTimeout;
  services::MCPHTTPResponse response = publicData(request, stop);
  if (response.status != 200) fail(kPublicOAuthMetadataRequestFailed);
  return std::move(response.body);
}

services::MCPHTTPResponse HostedConnectionIntegration::publicData(
    const services::MCPHTTPRequest& request, std::stop_token stop) {
  services::MCPHTTPResponse response;
  try {
    response = publicHTTPClient->data(request, stop);
  } catch (const base::CancellationError&) {
    throw;
  } catch (const config::ValidationError&) {
    throw;
  } catch (...) {
    if (stop.stop_requested()) throw base::CancellationError();
    fail(kCannotCompletePublicVerification);
  }
  if (response.url != request.url) fail(kPublicVerificationInvalidResponse);
  return response;
}

}  // namespace tessel::install
