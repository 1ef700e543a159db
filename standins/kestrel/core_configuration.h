#pragma once

#include <map>
#include <optional>
#include <string>

#include "config/app_paths.h"
#include "config/service/core_port.h"
#include "config/service/loopback_url.h"

namespace tessel::standins {

// What the stand-in Core takes from kestrel.env in the product's private folder.
struct CoreConfiguration {
  // KESTREL_HOST as written; the loopback address when absent.
  std::string host{config::kLoopbackHost};
  // KESTREL_PORT; the plain Core's port when absent.
  int port = config::kDefaultCorePort;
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

// The KEY=VALUE values of `file`; empty when it does not exist. Throws KestrelSetupError, at
// once, when it is a link, a named pipe or anything but a regular file, holds more than the
// configuration file's bound, cannot be read or is not UTF-8.
std::map<std::string, std::string> readEnvironmentFile(const std::filesystem::path& file);

}  // namespace tessel::standins
