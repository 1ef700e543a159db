#include "standins/kestrel/core_configuration.h"

#include <exception>
#include <system_error>

#include "base/text.h"
#include "config/service/environment_keys.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/service/service_configuration.h"
#include "platform/guarded_read.h"
#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {

CoreConfiguration coreConfigurationFromValues(const std::map<std::string, std::string>& values) {
  CoreConfiguration configuration;
  auto value = [&](std::string_view key) -> std::optional<std::string> {
    auto found = values.find(std::string(key));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  // Only an absent key keeps the default; an empty host is taken as written.
  if (auto host = value(config::kKestrelHostKey)) configuration.host = *host;
  if (auto portText = value(config::kKestrelPortKey)) {
    auto port = config::ServiceConfiguration::parsePort(*portText);
    // A bad port stops the setup instead of falling back to the default, where clients would not
    // look for it.
    if (!port) {
      throw KestrelSetupError(std::string(config::kKestrelPortKey) + " \"" + *portText +
                              "\" is not a port from 1 to 65535");
    }
    configuration.port = *port;
  }
  // With an empty token isAuthorized refuses every request.
  configuration.authToken = value(config::kKestrelAuthTokenKey).value_or("");
  if (auto url = value(config::kKestrelServerURLKey); url && !url->empty()) {
    std::string origin = *url;
    while (origin.ends_with('/')) origin.pop_back();
    configuration.serverURL = origin;
  }
  return configuration;
}

std::map<std::string, std::string> readEnvironmentFile(const std::filesystem::path& file) {
  std::string text;
  try {
    text = platform::readFile(file, {.maxBytes = config::kMaximumConfigurationFileSize});
  } catch (const std::system_error& error) {
    // Only system_error carries a code that tells a missing file from an unreadable one, so it is
    // caught before the general exception.
    if (error.code() == std::errc::no_such_file_or_directory) return {};
    throw KestrelSetupError("cannot read the configuration: " + std::string(error.what()));
  } catch (const std::exception& error) {
    throw KestrelSetupError("cannot read the configuration: " + std::string(error.what()));
  }
  // Checked before parsing, so parseValues gets only valid UTF-8.
  if (!base::isValidUtf8(text)) throw KestrelSetupError(file.string() + " is not UTF-8 text");
  return config::ManagedEnvironment::parseValues(text);
}

CoreConfiguration readCoreConfiguration(const config::AppPaths& paths) {
  return coreConfigurationFromValues(readEnvironmentFile(paths.configurationFile()));
}

}  // namespace tessel::standins
