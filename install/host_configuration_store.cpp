// The hosted configuration as kestrel.env keeps it: the origin rule of a public endpoint, the
// readers of the stored endpoint and access key, and the stored endpoint's live reachability.

#include <map>
#include <string>

#include "base/cancellation.h"
#include "base/text.h"
#include "base/url.h"
#include "config/l10n.h"
#include "config/service/environment_keys.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/service/service_configuration.h"
#include "config/validation_error.h"
#include "install/hosted_connection_integration.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

[[noreturn]] void fail(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

}  // namespace

std::string HostedConnectionIntegration::publicOrigin(const std::string& publicEndpoint) {
  auto url = base::parseUrl(publicEndpoint);
  if (!url || !url->scheme || base::asciiLowercased(*url->scheme) != "https" || !url->authority ||
      url->host.empty() || url->userinfo || url->path != "/mcp" || url->query || url->fragment) {
    fail(kPublicEndpointInvalid);
  }
  // Rendered from the components as typed: the origin must match what the install stores.
  std::string origin = *url->scheme + "://" + url->host;
  if (url->port && !url->port->empty()) origin += ":" + *url->port;
  if (origin.ends_with('/')) origin.pop_back();
  if (origin.empty()) fail(kCannotDerivePublicOrigin);
  return origin;
}

std::optional<config::KestrelHostConfiguration> HostedConnectionIntegration::loadStoredHostConfiguration(
    const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;

  std::optional<std::string> bytes = config::readRegularFile(file);
  if (!bytes || !base::isValidUtf8(*bytes)) fail(kHostConfigurationInvalid);
  std::map<std::string, std::string> values = config::ManagedEnvironment::parseValues(*bytes);
  auto endpoint = values.find(std::string(config::kPublicMCPEndpointKey));
  if (endpoint == values.end() || endpoint->second.empty()) fail(kHostConfigurationInvalid);

  // The same bytes again, so that both readings describe one version of the file.
  auto configuration = config::ServiceConfiguration::fromText(*bytes);
  if (!configuration || configuration->authToken.empty() ||
      configuration->authToken != configuration->oauthPassword) {
    fail(kHostConfigurationInvalid);
  }
  std::string origin = publicOrigin(endpoint->second);
  if (configuration->publicURL != origin) fail(kHostConfigurationInvalid);
  return config::KestrelHostConfiguration{endpoint->second, configuration->authToken,
                                          config::KestrelConnectionStatus::unavailable};
}

std::string HostedConnectionIntegration::loadStoredAccessKey(const std::filesystem::path& file) {
  auto configuration = config::ServiceConfiguration::load(file);
  if (!configuration || configuration->authToken.empty()) fail(kCannotReadAccessKey);
  return configuration->authToken;
}

std::optional<config::KestrelHostConfiguration> HostedConnectionIntegration::currentHostConfiguration(
    std::stop_token stop) {
  std::optional<config::KestrelHostConfiguration> stored = loadCurrentHostConfiguration();
  if (!stored) return std::nullopt;
  stored->connectionStatus = config::KestrelConnectionStatus::unavailable;
  if (!base::parseUrl(stored->publicEndpoint)) return stored;
  try {
    if (mcpStatus(stored->publicEndpoint, stored->accessKey, stop) == 202) {
      stored->connectionStatus = config::KestrelConnectionStatus::connected;
    }
  } catch (const base::CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // Unreachable for now is an answer, not an error.
  }
  return stored;
}

}  // namespace tessel::install
