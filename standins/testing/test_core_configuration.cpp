/*
 * Writes a three-line KEY=value configuration into a private folder, truncating an earlier file,
 * so a second call replaces the port and access key together.
 */
#include "standins/testing/test_core_configuration.h"

#include <filesystem>
#include <fstream>

#include "config/service/environment_keys.h"
#include "config/service/loopback_url.h"

namespace tessel::standins::testing {

namespace fs = std::filesystem;

void writeCoreConfiguration(const config::AppPaths& paths, int port, const std::string& accessKey) {
  fs::create_directories(paths.applicationSupportDirectory());
  fs::permissions(paths.applicationSupportDirectory(), fs::perms::owner_all);
  std::ofstream(paths.configurationFile())
      << config::kKestrelHostKey << "=" << config::kLoopbackHost << "\n"
      << config::kKestrelPortKey << "=" << port << "\n"
      << config::kKestrelAuthTokenKey << "=" << accessKey << "\n";
  // The stream above is a temporary, flushed and closed when its statement ends, so the mode
  // changes on a finished file.
  fs::permissions(paths.configurationFile(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace tessel::standins::testing
