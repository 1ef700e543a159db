#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "config/app_paths.h"
#include "platform/service_management.h"
#include "platform/user_defaults.h"

namespace tessel::services {

// Launch at login: keeps the user's wish in the user defaults and registers or unregisters the
// login agent "<ns>.menu-login", whose definition and helper program ship in the app bundle.
// Every operation is synchronous. Errors are config::ValidationError with a translated message,
// or the platform's ServiceManagementError passed on unchanged.
class MenuLoginAgentController {
 public:
  MenuLoginAgentController(config::AppPaths paths, std::shared_ptr<platform::UserDefaults> defaults,
                           std::shared_ptr<platform::ServiceManagement> serviceManagement);

  // Boolean default: the user wants launch at login.
  const std::string preferenceKey = "menuLoginEnabled";
  // Boolean default: the first-run default of preferenceKey has been applied.
  const std::string preferenceInitializedKey = "menuLoginPreferenceInitialized";
  // The bundle location and the product identity.
  const config::AppPaths paths;
  // Where the two keys live.
  const std::shared_ptr<platform::UserDefaults> defaults;
  // Registers the login agent (SMAppService.agent(plistName:)).
  const std::shared_ptr<platform::ServiceManagement> serviceManagement;

  // The wish. The first read ever stores true under preferenceInitializedKey and then under
  // preferenceKey, so launch at login starts out on. A missing or non-Boolean key reads false.
  bool desiredEnabled();
  // At each launch: nothing when the app runs from a mounted volume; otherwise registerAgent()
  // when desiredEnabled(), else unregister(). Their errors are thrown.
  void configureOnLaunch();
  // Refuses a bundle on a mounted volume ("Move %@ to Applications ..."), checks the bundle
  // (validateBundledAgent), then registers the agent unless it is already enabled or awaiting
  // approval. The status after registering is not examined.
  void registerAgent();
  // Unregisters the agent when it is enabled or awaiting approval; otherwise does nothing.
  void unregister();
  // The definition must exist and not be a folder; the helper program must exist, not be a
  // folder and be executable. Throws the matching ValidationError otherwise.
  void validateBundledAgent();
  // Moves registrations of former login agent labels to the current one. No former label
  // exists, so it does nothing; it never throws.
  void migrateLegacyRegistrationsIfSafe() noexcept;

  // "<ns>.menu-login.plist": the name the agent is looked up by.
  std::string plistName() const;
  // The agent's definition inside the bundle.
  std::filesystem::path definitionFile() const;
  // Whether the bundle, with symbolic links resolved, is "/Volumes" or lies below "/Volumes/"
  // (a disk image or other mounted volume).
  bool runsFromMountedVolume() const;
};

}  // namespace tessel::services
