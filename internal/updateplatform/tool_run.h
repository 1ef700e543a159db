#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/context/context.h"

namespace tessel::updateplatform {

// How long the arbiter lets launchctl, ps and lsof run.
inline constexpr std::chrono::seconds kInspectionToolLimit{10};

// One run of an outside tool by the arbiter.
struct ToolRun {
  // Absolute path, from platform::ToolPaths or a bundle.
  std::string executable;
  std::vector<std::string> arguments;
  // Ends the run at the latest this long after its start; none: only the context bounds it.
  std::optional<std::chrono::nanoseconds> limit;
  // Standard error joins standard output in the capture; otherwise it is discarded.
  bool combinedOutput = false;
};

// A tool that ended with a non-zero status or by a signal. Its text is "exit status N" or
// "signal: N"; `output` is what it printed (as captured by the run).
struct ToolFailure : base::Error {
  ToolFailure(const std::string& text, int exitStatus, std::string output);
  // The exit status, or -1 when a signal ended the tool.
  int exitStatus;
  std::string output;
};

// Runs the tool to its end with standard input on the null device, and gives its captured
// output. Throws ToolFailure for a failed exit; base::Error "context deadline exceeded" (kind
// deadline) when the limit or the context's deadline ends it first, the context's error when
// its stop does; std::system_error when it cannot start.
std::string runTool(const context::Context& ctx, const ToolRun& run);

// A ToolFailure's output, trimmed; empty for any other error.
std::string trimmedToolOutput(const std::exception& error);

// The error of a failed tool run for a format ending in "%w: %s": `values` fill the directives
// before those two, then the error's text and the tool's trimmed output; the kind is the error's.
base::Error toolError(std::string_view format, std::vector<std::string> values, const std::exception& error);

}  // namespace tessel::updateplatform
