#pragma once

#include <memory>

#include "config/runtime_context.h"

namespace tessel::config {

// The context a program runs with: its own bundle (found from its executable), the user
// defaults of the bundle's product identity under the user's home folder, the locale
// environment's languages, the standard system log, its command line and the user's home
// folder. Stops the process (fatalStop) when the bundle is neither product's and the command
// line has no "--test-bundle-path". main() installs the result.
std::shared_ptr<const RuntimeContext> makeLiveRuntimeContext(int argc, char** argv);

}  // namespace tessel::config
