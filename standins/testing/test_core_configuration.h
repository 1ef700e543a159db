#pragma once

#include <string>

#include "config/app_paths.h"

namespace tessel::standins::testing {

// Writes the Core's configuration as the app writes it: kestrel.env (0600) in the private
// application support folder (0700, created when missing), naming the loopback host, `port` and
// the access key `accessKey`.
void writeCoreConfiguration(const config::AppPaths& paths, int port, const std::string& accessKey);

}  // namespace tessel::standins::testing
