#include "config/live_runtime_context.h"

#include "config/fatal_stop.h"
#include "config/product_identity.h"
#include "platform/home_folder.h"

namespace tessel::config {

std::shared_ptr<const RuntimeContext> makeLiveRuntimeContext(int argc, char** argv) {
  auto context = std::make_shared<RuntimeContext>();
  context->bundle = platform::makeLiveMainBundle();
  context->languages = std::make_shared<platform::EnvironmentLanguagePreferences>();
  context->log = std::make_shared<platform::StandardSystemLog>();
  context->arguments.assign(argv, argv + argc);
  context->home = platform::homeFolder();

  std::optional<std::string> identifier;
  try {
    identifier = context->bundle->bundleIdentifier();
  } catch (const platform::PlistError& error) {
    fatalStop(std::string("The bundle's Info.plist cannot be read: ") + error.what());
  }
  DesktopProductIdentity identity =
      DesktopProductIdentity::requireForBundle(identifier, context->arguments);
  context->defaults = std::make_shared<platform::FileUserDefaults>(
      context->home, identity.productNamespace, context->log);
  return context;
}

}  // namespace tessel::config
