/*
 * Builds the in-memory doubles once and hands them out as an Environment. environment() copies the
 * shared pointers, so what a component does through the returned value shows in the doubles the
 * test holds. The two openers write to a separate shared record that openedFolders() and
 * openedSettings() read under its mutex.
 */
#include "platform/testing/fake_environment.h"

#include <mutex>

namespace tessel::platform::testing {

struct FakeEnvironment::Opened {
  mutable std::mutex mutex;
  std::vector<std::filesystem::path> folders;
  std::vector<std::string> settings;
};

FakeEnvironment::FakeEnvironment(std::optional<std::filesystem::path> appBundle, base::Json info)
    : processRunner(std::make_shared<ScriptedProcessRunner>()),
      serviceManagement(std::make_shared<MemoryServiceManagement>()),
      clock(std::make_shared<base::ManualClock>()),
      log(std::make_shared<CapturingSystemLog>()),
      mainBundle(std::make_shared<FixedMainBundle>(std::move(appBundle), std::move(info))),
      toolPaths(buildToolPaths()),
      defaults(std::make_shared<MemoryUserDefaults>()),
      languages(std::make_shared<FixedLanguagePreferences>(std::vector<std::string>{"en"})),
      http(std::make_shared<ScriptedHttpClient>([](const net::HttpRequest&) -> net::HttpResponse {
        // The client does not catch this, so it reaches the caller of data(), after the request
        // has been recorded.
        throw net::HttpError("Could not connect to the server.");
      })),
      privacy(std::make_shared<MemoryPrivacyPlatform>()),
      opened_(std::make_shared<Opened>()) {}

std::vector<std::filesystem::path> FakeEnvironment::openedFolders() const {
  // The copy is made before the lock is released, so a later opener call cannot change what the
  // caller reads.
  std::lock_guard lock(opened_->mutex);
  return opened_->folders;
}

std::vector<std::string> FakeEnvironment::openedSettings() const {
  std::lock_guard lock(opened_->mutex);
  return opened_->settings;
}

Environment FakeEnvironment::environment() const {
  Environment result;
  result.processRunner = processRunner;
  result.serviceManagement = serviceManagement;
  result.clock = clock;
  result.log = log;
  result.mainBundle = mainBundle;
  result.toolPaths = toolPaths;
  result.uid = uid;
  result.defaults = defaults;
  result.languages = languages;
  result.http = http;
  // Captures the shared record and not this, so the returned Environment may outlive the
  // FakeEnvironment.
  result.opener = [opened = opened_](const std::filesystem::path& folder) {
    std::lock_guard lock(opened->mutex);
    opened->folders.push_back(folder);
  };
  result.privacy = privacy;
  result.settingsOpener = [opened = opened_](const std::string& address) {
    std::lock_guard lock(opened->mutex);
    opened->settings.push_back(address);
  };
  return result;
}

}  // namespace tessel::platform::testing
