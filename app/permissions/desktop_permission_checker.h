#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/permissions/desktop_permission.h"
#include "platform/privacy_platform.h"
#include "platform/settings_opener.h"

namespace tessel::app {

// The System Settings address of a privacy anchor:
// "x-apple.systempreferences:com.apple.preference.security?<anchor>"; none when the anchor
// cannot stand as the address's query.
std::optional<std::string> privacySettingsAddress(std::string_view anchor);

// The app's own privacy permissions: reads them without a prompt, asks for one, and opens the
// privacy pane where a grant must be given by hand. Synchronous; called on the main thread.
class DesktopPermissionChecker {
 public:
  DesktopPermissionChecker(std::shared_ptr<platform::PrivacyPlatform> privacy,
                           platform::SettingsOpener openSettings);

  // All four permissions as the system holds them now. Never throws, never prompts.
  DesktopPermissionSnapshot snapshot() const;
  // Asks the system for one permission; a later snapshot reads the answer. Screen recording
  // refused opens its pane, an automation refused earlier opens the Automation pane.
  void request(DesktopPermissionKind kind);
  // Opens System Settings at a privacy anchor; an anchor no address can be formed from opens
  // nothing.
  void openPrivacySettings(std::string_view anchor);

  // The automation permission for the application with this bundle identifier, without asking.
  DesktopPermissionState automationState(std::string_view bundleIdentifier) const;
  // Runs an AppleScript that needs automation; its error number, or none on success or when the
  // error carries no number.
  std::optional<std::int32_t> requestAutomation(std::string_view source);

 private:
  void requestAutomationOf(std::string_view source);

  std::shared_ptr<platform::PrivacyPlatform> privacy_;
  platform::SettingsOpener openSettings_;
};

}  // namespace tessel::app
