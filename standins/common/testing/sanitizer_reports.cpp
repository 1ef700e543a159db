#include "standins/common/testing/sanitizer_reports.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "standins/common/followed_test.h"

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

// Whether a report file tells of an error. The leak check at exit also writes notes of its own
// there, such as "Unable to get registers from thread N" when the process is killed while the
// check runs; those are no finding.
bool holdsAFinding(const fs::path& file) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.find("ERROR:") != std::string::npos || line.find("runtime error:") != std::string::npos ||
        line.starts_with("SUMMARY:")) {
      return true;
    }
  }
  return false;
}

// `options` (NAME=VALUE entries joined by ':') without its log_path entries, then `logPath`.
std::string withLogPath(const char* options, const std::string& logPath) {
  std::string result;
  std::istringstream entries(options != nullptr ? options : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry.empty() || entry.starts_with("log_path=")) continue;
    result += entry + ":";
  }
  return result + logPath;
}

}  // namespace

fs::path sanitizerReportFolder(const fs::path& home) { return home / "sanitizer"; }

std::map<std::string, std::string> sanitizerOptionsFor(const fs::path& home) {
  fs::create_directories(sanitizerReportFolder(home));
  const std::string logPath = "log_path=" + (sanitizerReportFolder(home) / "report").string();
  std::map<std::string, std::string> options;
  for (const char* name : standins::kSanitizerVariables) {
    options[name] = withLogPath(::getenv(name), logPath);
  }
  return options;
}

void expectNoSanitizerReports(const fs::path& home) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(sanitizerReportFolder(home), error)) {
    if (!holdsAFinding(entry.path())) continue;
    ADD_FAILURE() << "sanitizer report " << entry.path().string() << ":\n"
                  << firstLines(entry.path());
  }
}

}  // namespace tessel::testing
