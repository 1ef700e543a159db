#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessel::testing {

// What a test fixture sets up, while the value lives, for the stand-ins it starts with HOME
// `home`: the daemons among them follow this test process and end with it (even when the test is
// killed), the stand-ins record their calls in <home>/.tessel-standins/calls.jsonl, and sanitizer
// reports of every program started from here on (a daemon's jobs included) go to
// <home>/sanitizer/report.<pid>. The previous environment values come back when it goes.
class StandinTestSession {
 public:
  explicit StandinTestSession(const std::filesystem::path& home);
  ~StandinTestSession();
  StandinTestSession(const StandinTestSession&) = delete;
  StandinTestSession& operator=(const StandinTestSession&) = delete;

  // <home>/sanitizer: where the reports go.
  std::filesystem::path sanitizerFolder() const;
  // Adds a test failure for each sanitizer report found, naming the file and its first lines.
  void expectNoSanitizerReports() const;

 private:
  void set(const std::string& name, const std::string& value);

  std::filesystem::path home_;
  // Each variable set here with the value it had before (none when it was unset).
  std::map<std::string, std::optional<std::string>> previous_;
};

}  // namespace tessel::testing
