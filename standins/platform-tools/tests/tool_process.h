#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tessel::standins::testing {

// What one run of a tool left behind.
struct ToolRun {
  // The exit status; -1 when the run was killed at its time-out.
  int status = -1;
  std::string out;
  std::string err;
  bool timedOut = false;
};

// Runs executable with argv (argv[0] included) and exactly `environment` ("NAME=value"
// texts), stdin on /dev/null, stdout and stderr captured apart; kills it at the time-out.
ToolRun runTool(const std::string& executable, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The environment tests give a tool: HOME (the stand-ins' state lives under it) and a PATH.
std::vector<std::string> toolEnvironment(const std::filesystem::path& home);

// The whole content of a file.
std::string readFile(const std::filesystem::path& file);

// Writes a file whole (created or truncated).
void writeFile(const std::filesystem::path& file, const std::string& content);

}  // namespace tessel::standins::testing
