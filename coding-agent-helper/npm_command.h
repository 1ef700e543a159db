#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "coding-agent-helper/adapter_environment.h"

namespace tessel::coding_agent_helper {

// The most bytes an npm run may write to its standard output, the limit itself allowed.
inline constexpr std::size_t kNpmOutputLimit = 65536;

// One run of npm (or any program) with its standard output kept in a private file.
struct NpmCommand {
  // The program to run, an absolute path (node, for npm).
  std::filesystem::path program;
  // Its arguments, after the program.
  std::vector<std::string> arguments;
  // Its working folder, which also receives the output file.
  std::filesystem::path workingDirectory;
  // The child's whole environment.
  EnvironmentMap environment;
  std::chrono::milliseconds timeout{0};
  // How much standard output is allowed.
  std::size_t outputLimit = kNpmOutputLimit;
};

// Runs `command` to its end with standard input and standard error on the null device and
// standard output in a ".npm-result-<UUID>" file of the working folder, created 0600 and always
// removed before returning. The child dies with the calling thread (SIGKILL). Returns on exit
// status 0. Throws TesselCodingAgentFailure (install_failed) when the child outlives the timeout
// or writes more than the output limit (it is killed then, or refused once ended) or ends
// otherwise, TesselCodingAgentEngineError when that output is npm's refusal of its engines, and
// the platform's errors when the output file cannot be made or the child cannot start.
void runNpmCommand(const NpmCommand& command);

}  // namespace tessel::coding_agent_helper
