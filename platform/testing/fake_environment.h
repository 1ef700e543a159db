#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "platform/environment.h"
#include "platform/language_preferences.h"
#include "platform/main_bundle.h"
#include "platform/process_runner.h"
#include "platform/system_log.h"
#include "platform/testing/memory_privacy_platform.h"
#include "platform/testing/memory_service_management.h"
#include "platform/testing/scripted_http_client.h"
#include "platform/user_defaults.h"

namespace tessel::platform::testing {

// An environment of doubles, each held with its own type so a test scripts and reads it.
// environment() hands them out as the value components take; a test replaces any part by
// setting the member here before the call, or the member of the returned value after it.
struct FakeEnvironment {
  // No bundle unless one is given; `info` is its Info.plist.
  explicit FakeEnvironment(std::optional<std::filesystem::path> appBundle = std::nullopt,
                           base::Json info = base::Json::object());

  // Answers nothing until the test enqueues answers.
  std::shared_ptr<ScriptedProcessRunner> processRunner;
  std::shared_ptr<MemoryServiceManagement> serviceManagement;
  // Starts at the clock's epoch and moves only when advanced.
  std::shared_ptr<base::ManualClock> clock;
  std::shared_ptr<CapturingSystemLog> log;
  std::shared_ptr<FixedMainBundle> mainBundle;
  // This build's tools; the scripted runner never starts them.
  ToolPaths toolPaths;
  uid_t uid = 501;
  std::shared_ptr<MemoryUserDefaults> defaults;
  // English only.
  std::shared_ptr<FixedLanguagePreferences> languages;
  // Every request fails as a refused connection (net::HttpError) until the member is replaced.
  std::shared_ptr<ScriptedHttpClient> http;
  // Nothing granted until the test grants it.
  std::shared_ptr<MemoryPrivacyPlatform> privacy;

  // The folders the opener was asked to show, oldest first.
  std::vector<std::filesystem::path> openedFolders() const;
  // The System Settings addresses the settings opener was asked to open, oldest first.
  std::vector<std::string> openedSettings() const;

  // The doubles as an Environment; its openers record into openedFolders() and openedSettings().
  Environment environment() const;

 private:
  struct Opened;
  std::shared_ptr<Opened> opened_;
};

}  // namespace tessel::platform::testing
