/*
 * Maps the running bundle's identifier to one of two fixed identities. currentTessel takes the
 * installed runtime context, reads the identifier from its bundle and hands it with the arguments
 * to requireForBundle, which stops the process if forBundle finds no match. A context must
 * therefore be installed before currentTessel is called.
 */
#include "config/product_identity.h"

#include <algorithm>

#include "config/fatal_stop.h"
#include "config/runtime_context.h"

namespace tessel::config {
namespace {

constexpr const char* kTestBundlePathArgument = "--test-bundle-path";

std::optional<std::string> runningBundleIdentifier(const RuntimeContext& context) {
  if (!context.bundle) return std::nullopt;
  try {
    return context.bundle->bundleIdentifier();
  } catch (const platform::PlistError&) {
    // A bundle whose Info.plist cannot be read has no identifier to go by.
    return std::nullopt;
  }
}

}  // namespace

DesktopProductIdentity DesktopProductIdentity::production() {
  return {"app.tessel", "Tessel", "Tessel", "Tessel", "Tessel", ".tessel"};
}

DesktopProductIdentity DesktopProductIdentity::test() {
  return {"app.tessel.test", "Tessel Test", "Tessel Test",
          "Tessel Test",     "Tessel Test", ".tessel-test"};
}

std::optional<DesktopProductIdentity> DesktopProductIdentity::forBundle(
    const std::optional<std::string>& bundleIdentifier, const std::vector<std::string>& arguments) {
  // An empty optional equals no string, so a missing identifier falls through both comparisons to
  // the argument test.
  if (bundleIdentifier == test().productNamespace) return test();
  if (bundleIdentifier == production().productNamespace) return production();
  // The whole element must match: "--test-bundle-path=/x" does not count.
  if (std::find(arguments.begin(), arguments.end(), kTestBundlePathArgument) != arguments.end()) {
    return production();
  }
  return std::nullopt;
}

DesktopProductIdentity DesktopProductIdentity::requireForBundle(
    const std::optional<std::string>& bundleIdentifier, const std::vector<std::string>& arguments) {
  if (auto identity = forBundle(bundleIdentifier, arguments)) return *identity;
  fatalStop("The bundle identifier \"" + bundleIdentifier.value_or("<none>") +
            "\" is neither \"app.tessel\" nor \"app.tessel.test\"; this build cannot run.");
}

DesktopProductIdentity DesktopProductIdentity::currentTessel() {
  auto context = currentRuntimeContext();
  if (!context) fatalStop("No runtime context is installed; the product identity is unknown.");
  // The local reference keeps the context's bundle and arguments alive during the lookup.
  return requireForBundle(runningBundleIdentifier(*context), context->arguments);
}

// Every field counts: "app.tessel" with a different logs folder gives false.
bool DesktopProductIdentity::isTessel() const { return *this == production() || *this == test(); }

}  // namespace tessel::config
