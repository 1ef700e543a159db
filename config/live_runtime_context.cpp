/*
 * Assembles the live environment in a fixed order: the bundle's identifier and the arguments
 * settle the product identity, whose namespace then places the user defaults and the privacy
 * state. The runtime context is built last, from the finished environment.
 */
#include "config/live_runtime_context.h"

#include "config/fatal_stop.h"
#include "config/product_identity.h"
#include "platform/home_folder.h"

namespace tessel::config {

platform::Environment makeLiveEnvironment(const std::vector<std::string>& arguments) {
  platform::Environment environment = platform::Environment::live();
  std::optional<std::string> identifier;
  try {
    identifier = environment.mainBundle->bundleIdentifier();
  } catch (const platform::PlistError& error) {
    fatalStop(std::string("The bundle's Info.plist cannot be read: ") + error.what());
  }
  DesktopProductIdentity identity = DesktopProductIdentity::requireForBundle(identifier, arguments);
  // Needs the identity from the step above, and shares the log that the live environment already
  // holds.
  environment.defaults = std::make_shared<platform::FileUserDefaults>(
      platform::homeFolder(), identity.productNamespace, environment.log);
  environment.privacy = std::make_shared<platform::FilePrivacyPlatform>(
      platform::homeFolder(), identity.productNamespace);
  return environment;
}

std::shared_ptr<const RuntimeContext> makeLiveRuntimeContext(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  platform::Environment environment = makeLiveEnvironment(arguments);
  // The arguments are moved only here, after makeLiveEnvironment has read them.
  return makeRuntimeContext(environment, std::move(arguments), platform::homeFolder());
}

}  // namespace tessel::config
