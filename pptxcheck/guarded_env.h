#pragma once

#include <string>
#include <vector>

namespace tessel::pptxcheck {

// The environment the office tool runs with: `environment` ("NAME=value" entries) in its order
// without QUIRECLI_NO_AUTO_INSTALL and QUIRECLI_SKIP_UPDATE, then both set to "1" in this order,
// so the tool never installs or updates anything on its own whatever the caller's settings.
std::vector<std::string> guardedEnv(const std::vector<std::string>& environment);

// The checker's own environment, in its order.
std::vector<std::string> ownEnvironment();

}  // namespace tessel::pptxcheck
