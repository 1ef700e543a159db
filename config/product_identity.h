#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tessel::config {

// The small value from which every name that could collide between the production and the test
// build is derived. Only the two identities below are ever built.
struct DesktopProductIdentity {
  // Reverse-domain namespace: the bundle identifier and the prefix of the agent labels.
  std::string productNamespace;
  // The product name shown in messages and agent names.
  std::string displayName;
  // The product's folder under Library/Application Support.
  std::string appSupportDirectoryName;
  // The product's folder under Library/Logs.
  std::string logsDirectoryName;
  // The Core's work folder directly in the home folder.
  std::string workDirectoryName;
  // The Core's hidden state folder directly in the home folder.
  std::string stateDirectoryName;

  bool operator==(const DesktopProductIdentity&) const = default;

  // The production identity ("app.tessel", "Tessel", ".tessel").
  static DesktopProductIdentity production();

  // The test identity ("app.tessel.test", "Tessel Test", ".tessel-test").
  static DesktopProductIdentity test();

  // The identity that a bundle identifier selects: exactly "app.tessel.test" the test identity,
  // exactly "app.tessel" the production one; any other identifier (or none) the production
  // identity when `arguments` hold the element "--test-bundle-path", otherwise none.
  static std::optional<DesktopProductIdentity> forBundle(
      const std::optional<std::string>& bundleIdentifier,
      const std::vector<std::string>& arguments);

  // forBundle's identity; stops the process (fatalStop) when there is none.
  static DesktopProductIdentity requireForBundle(const std::optional<std::string>& bundleIdentifier,
                                                 const std::vector<std::string>& arguments);

  // The running app's identity, read from the runtime context's bundle and arguments on every
  // call. Stops the process (fatalStop) when the bundle is neither product's.
  static DesktopProductIdentity currentTessel();

  // True when this identity equals the production or the test identity in every field.
  bool isTessel() const;
};

}  // namespace tessel::config
