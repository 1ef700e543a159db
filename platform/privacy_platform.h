#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::platform {

// Status codes of the Apple-event permission check (AEDeterminePermissionToAutomateTarget).
inline constexpr int kAutomationGranted = 0;              // noErr
inline constexpr int kAutomationNotPermitted = -1743;     // errAEEventNotPermitted
inline constexpr int kAutomationRequiresConsent = -1744;  // errAEEventWouldRequireUserConsent
inline constexpr int kAutomationTargetNotRunning = -600;  // procNotFound

// The system's privacy permissions of the running app (TCC): accessibility, screen recording and
// Apple-event automation, with the prompts that ask the user for them.
class PrivacyPlatform {
 public:
  virtual ~PrivacyPlatform() = default;
  // Whether the app is trusted for accessibility (AXIsProcessTrusted). Shows nothing.
  virtual bool isAccessibilityTrusted() = 0;
  // Asks the system to show its accessibility prompt unless the app is trusted already
  // (AXIsProcessTrustedWithOptions with the prompt option); answers the trust as it is now.
  virtual bool promptForAccessibility() = 0;
  // Whether the app may capture the screen (CGPreflightScreenCaptureAccess). Shows nothing.
  virtual bool preflightScreenCapture() = 0;
  // Asks for screen capture (CGRequestScreenCaptureAccess), prompting when it was never asked;
  // answers whether it is granted.
  virtual bool requestScreenCapture() = 0;
  // The status code of AEDeterminePermissionToAutomate for the application with this bundle
  // identifier (event 'aevt'/'getd'), never asking the user: 0, -1743, -1744, -600 or another.
  // None when no Apple-event descriptor can be made from the identifier's bytes.
  virtual std::optional<int> automationPermission(std::string_view bundleIdentifier) = 0;
  // Runs an AppleScript (NSAppleScript). None when it could not be made or ran without error;
  // otherwise its error information, a JSON object as NSAppleScript's error dictionary.
  virtual std::optional<base::Json> runAppleScript(std::string_view source) = 0;
};

// The privacy state of one product identity kept in a JSON file the user or a test edits,
// "<home>/Library/Preferences/<productNamespace>.privacy.json", read afresh on every question:
//   {"accessibility": bool, "screenRecording": bool,
//    "automation": {"<bundle identifier>": status code},
//    "scripts": {"<application name>": error number, or a whole error-information object}}
// What the file does not say is not granted: no accessibility, no screen capture, automation
// -1744 (the user was never asked) and scripts that run without error; a file that cannot be read
// as a JSON object says nothing. Prompts and scripts are appended, one line each, to
// "<home>/Library/Preferences/<productNamespace>.privacy-events.log": "prompt accessibility",
// "prompt screenRecording", "script <source>" (line breaks as spaces). A prompt changes nothing:
// the grant is the user's edit of the file. A script names its application in its first
// `tell application "<name>"`; one without it cannot be made. An identifier that is empty or not
// UTF-8 makes no descriptor. Nothing here throws; an events line that cannot be written is lost.
class FilePrivacyPlatform : public PrivacyPlatform {
 public:
  FilePrivacyPlatform(const std::filesystem::path& home, std::string_view productNamespace);

  // The state file and the events file.
  const std::filesystem::path& stateFile() const { return stateFile_; }
  const std::filesystem::path& eventsFile() const { return eventsFile_; }

  bool isAccessibilityTrusted() override;
  bool promptForAccessibility() override;
  bool preflightScreenCapture() override;
  bool requestScreenCapture() override;
  std::optional<int> automationPermission(std::string_view bundleIdentifier) override;
  std::optional<base::Json> runAppleScript(std::string_view source) override;

 private:
  base::Json readState() const;
  bool granted(const char* key) const;
  void recordEvent(std::string_view line);

  std::filesystem::path stateFile_;
  std::filesystem::path eventsFile_;
};

}  // namespace tessel::platform
