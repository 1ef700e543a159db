#include "standins/kestrel/core_configuration.h"

#include <charconv>
#include <system_error>

#include "base/text.h"
#include "config/service/managed_environment.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {
namespace {

std::optional<int> parsePort(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

CoreConfiguration coreConfigurationFromValues(const std::map<std::string, std::string>& values) {
  CoreConfiguration configuration;
  auto value = [&](const char* key) -> std::optional<std::string> {
    auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
  if (auto host = value("KESTREL_HOST")) configuration.host = *host;
  if (auto portText = value("KESTREL_PORT")) {
    auto port = parsePort(*portText);
    if (!port) throw KestrelSetupError("KESTREL_PORT \"" + *portText + "\" is not a port from 1 to 65535");
    configuration.port = *port;
  }
  configuration.authToken = value("KESTREL_AUTH_TOKEN").value_or("");
  if (auto url = value("KESTREL_SERVER_URL"); url && !url->empty()) {
    std::string origin = *url;
    while (origin.ends_with('/')) origin.pop_back();
    configuration.serverURL = origin;
  }
  return configuration;
}

std::map<std::string, std::string> readEnvironmentFile(const std::filesystem::path& file) {
  std::string text;
  try {
    text = readFileBytes(file);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::no_such_file_or_directory) return {};
    throw KestrelSetupError(std::string("cannot read the configuration: ") + error.what());
  }
  if (!base::isValidUtf8(text)) throw KestrelSetupError(file.string() + " is not UTF-8 text");
  return config::ManagedEnvironment::parseValues(text);
}

CoreConfiguration readCoreConfiguration(const config::AppPaths& paths) {
  return coreConfigurationFromValues(readEnvironmentFile(paths.configurationFile()));
}

}  // namespace tessel::standins
