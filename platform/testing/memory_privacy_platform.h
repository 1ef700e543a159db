#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/privacy_platform.h"

namespace tessel::platform::testing {

// Privacy state held in memory, as FilePrivacyPlatform keeps it in its file: nothing granted,
// automation -1744 and scripts without error until a test says otherwise. Prompts and scripts
// are recorded with the same lines as that file's events.
class MemoryPrivacyPlatform : public PrivacyPlatform {
 public:
  bool accessibility = false;
  bool screenRecording = false;
  // Status code per bundle identifier; others -1744.
  std::map<std::string, int> automation;
  // Error information per script source; others run without error.
  std::map<std::string, base::Json> scriptErrors;

  // "prompt accessibility", "prompt screenRecording", "script <source>", oldest first.
  std::vector<std::string> events() const;

  bool isAccessibilityTrusted() override { return accessibility; }
  bool promptForAccessibility() override;
  bool preflightScreenCapture() override { return screenRecording; }
  bool requestScreenCapture() override;
  std::optional<int> automationPermission(std::string_view bundleIdentifier) override;
  std::optional<base::Json> runAppleScript(std::string_view source) override;

 private:
  void record(std::string line);

  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

}  // namespace tessel::platform::testing
