#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "pptxcheck/report.h"
#include "pptxcheck/tool_process.h"

namespace tessel::pptxcheck {

// Runs the office tool once per request and records each run as a CommandResult.
struct NativeRunner {
  // The tool, an absolute path.
  std::string tool;
  // The batch folder, where each run's "<name>.stdout" and "<name>.stderr" are created.
  std::string batch;
  // The environment the tool runs with (guardedEnv of the checker's own).
  std::vector<std::string> environment;
  // How long the output streams may stay open after the tool has ended.
  std::chrono::milliseconds streamGrace{1000};

  // Runs the tool with `arguments` until it ends, `deadline` or `timeLimit` from now passes
  // (whichever comes first), or an output stream goes over its bound. Never fails: a run that
  // could not start, exited otherwise than with 0, was killed or wrote too much gives a result
  // with status "NOT VERIFIED" and its error text; an existing output file gives one without a
  // run.
  CommandResult command(Clock::time_point deadline, const std::string& name,
                        const std::vector<std::string>& arguments,
                        std::chrono::milliseconds timeLimit) const;
};

// The status words of a run.
inline constexpr const char* kPass = "PASS";
inline constexpr const char* kFail = "FAIL";
inline constexpr const char* kNotVerified = "NOT VERIFIED";

}  // namespace tessel::pptxcheck
