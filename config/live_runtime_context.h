#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/runtime_context.h"
#include "platform/environment.h"

namespace tessel::config {

// The running program's environment: platform::Environment::live() with the user defaults and the
// privacy state of the product identity that its bundle and `arguments` name, in files under the
// user's home folder.
// Stops the process (fatalStop) when the bundle is neither product's and `arguments` have no
// "--test-bundle-path".
platform::Environment makeLiveEnvironment(const std::vector<std::string>& arguments);

// The context a program runs with: makeRuntimeContext of makeLiveEnvironment, its command line
// and the user's home folder; stops the process as makeLiveEnvironment does. main() installs the
// result.
std::shared_ptr<const RuntimeContext> makeLiveRuntimeContext(int argc, char** argv);

}  // namespace tessel::config
