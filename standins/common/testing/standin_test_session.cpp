/*
 * Points this process's environment at one test HOME, with each change going through set(), which
 * saves the earlier value for the destructor to put back.
 */
#include "standins/common/testing/standin_test_session.h"

#include <stdlib.h>
#include <unistd.h>

#include "standins/common/followed_test.h"
#include "standins/common/standin_state.h"
#include "standins/common/testing/sanitizer_reports.h"

namespace tessel::testing {

namespace fs = std::filesystem;

StandinTestSession::StandinTestSession(const fs::path& home) : home_(home) {
  standins::recordCallsIn(home_ / ".tessel-standins");
  set(standins::kFollowedTestVariable, std::to_string(::getpid()));
  for (const auto& [name, value] : sanitizerOptionsFor(home_)) set(name, value);
}

StandinTestSession::~StandinTestSession() {
  for (const auto& [name, value] : previous_) {
    // An empty optional marks a variable that was unset; it has to be removed again, not left as
    // an empty string.
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

fs::path StandinTestSession::sanitizerFolder() const { return sanitizerReportFolder(home_); }

void StandinTestSession::expectNoSanitizerReports() const {
  tessel::testing::expectNoSanitizerReports(home_);
}

void StandinTestSession::set(const std::string& name, const std::string& value) {
  // Only the first set of a name saves its value, so a second one cannot replace the pre-session
  // value with the session's own.
  if (!previous_.contains(name)) {
    const char* current = ::getenv(name.c_str());
    previous_[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tessel::testing
