#include "standins/common/testing/standin_test_session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "standins/common/followed_test.h"
#include "standins/common/standin_state.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// A report's first lines are enough to tell what went wrong; the file holds the rest.
constexpr int kReportLinesShown = 12;

std::string firstLines(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  std::string line;
  for (int count = 0; count < kReportLinesShown && std::getline(in, line); ++count) {
    text += line + "\n";
  }
  return text;
}

}  // namespace

StandinTestSession::StandinTestSession(const fs::path& home) : home_(home) {
  fs::create_directories(sanitizerFolder());
  standins::recordCallsIn(home_ / ".tessel-standins");
  set(standins::kFollowedTestVariable, std::to_string(::getpid()));
  std::string logPath = "log_path=" + (sanitizerFolder() / "report").string();
  for (const char* name : standins::kSanitizerVariables) {
    const char* current = ::getenv(name);
    set(name, current != nullptr && *current != '\0' ? std::string(current) + ":" + logPath
                                                     : logPath);
  }
}

StandinTestSession::~StandinTestSession() {
  for (const auto& [name, value] : previous_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

fs::path StandinTestSession::sanitizerFolder() const { return home_ / "sanitizer"; }

void StandinTestSession::expectNoSanitizerReports() const {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sanitizerFolder(), error)) {
    ADD_FAILURE() << "sanitizer report " << entry.path().string() << ":\n"
                  << firstLines(entry.path());
  }
}

void StandinTestSession::set(const std::string& name, const std::string& value) {
  if (!previous_.contains(name)) {
    const char* current = ::getenv(name.c_str());
    previous_[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
  }
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace tessel::testing
