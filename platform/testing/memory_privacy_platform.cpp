/*
 * Answers privacy questions from the public members a test sets and records prompts and scripts as
 * event lines. The mutex guards the events alone, so the public members must not be changed while
 * another thread is calling in.
 */
#include "platform/testing/memory_privacy_platform.h"

namespace tessel::platform::testing {

std::vector<std::string> MemoryPrivacyPlatform::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void MemoryPrivacyPlatform::record(std::string line) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(line));
}

bool MemoryPrivacyPlatform::promptForAccessibility() {
  // Asking never grants: the answer stays false until the test sets the member.
  if (!accessibility) record("prompt accessibility");
  return accessibility;
}

bool MemoryPrivacyPlatform::requestScreenCapture() {
  if (!screenRecording) record("prompt screenRecording");
  return screenRecording;
}

std::optional<int> MemoryPrivacyPlatform::automationPermission(std::string_view bundleIdentifier) {
  // An empty identifier gets no status at all, unlike an unknown one, which requires consent.
  if (bundleIdentifier.empty()) return std::nullopt;
  auto found = automation.find(std::string(bundleIdentifier));
  return found == automation.end() ? kAutomationRequiresConsent : found->second;
}

std::optional<base::Json> MemoryPrivacyPlatform::runAppleScript(std::string_view source) {
  record("script " + std::string(source));
  auto found = scriptErrors.find(std::string(source));
  if (found == scriptErrors.end()) return std::nullopt;
  return found->second;
}

}  // namespace tessel::platform::testing
