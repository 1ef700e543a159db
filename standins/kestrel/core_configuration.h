#pragma once

#include <map>
#include <optional>
#include <string>

#include "config/app_paths.h"

namespace tessel::standins {

// What the stand-in Core takes from kestrel.env in the product's private folder.
struct CoreConfiguration {
  // KESTREL_HOST as written; "127.0.0.1" when absent.
  std::string host = "127.0.0.1";
  // KESTREL_PORT; 8765 when absent.
  int port = 8765;
  // KESTREL_AUTH_TOKEN, the access key; empty when absent (then no request is authorized).
  std::string authToken;
  // KESTREL_SERVER_URL without trailing slashes, the public origin the OAuth documents name;
  // none when absent or empty.
  std::optional<std::string> serverURL;

  bool operator==(const CoreConfiguration&) const = default;
};

// The configuration in the KEY=VALUE `values` (as ManagedEnvironment::parseValues reads them).
// Throws KestrelSetupError when KESTREL_PORT is not a decimal integer from 1 to 65535.
CoreConfiguration coreConfigurationFromValues(const std::map<std::string, std::string>& values);

// The configuration of kestrel.env in `paths`' private folder, read with the one KEY=VALUE
// reader; a missing file gives the defaults. Throws KestrelSetupError for a file that cannot be
// read, is not UTF-8, or holds an invalid port.
CoreConfiguration readCoreConfiguration(const config::AppPaths& paths);

// The KEY=VALUE values of `file`; empty when it does not exist. Throws KestrelSetupError when it
// cannot be read or is not UTF-8.
std::map<std::string, std::string> readEnvironmentFile(const std::filesystem::path& file);

}  // namespace tessel::standins
