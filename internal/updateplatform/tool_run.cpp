/*
 * Runs an outside tool to its end, bounded by a time limit and a context, and turns the ways it
 * can end into output or an exception. runTool merges both bounds into one deadline, passes it on
 * with the context's stop token, and raises ToolFailure for a signal or a non-zero status. A
 * caller can hand that exception to toolError, which puts the tool's trimmed output into a message
 * of the caller's own.
 */
#include "internal/updateplatform/tool_run.h"

#include <algorithm>

#include "base/cancellation.h"
#include "base/text.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/messages.h"
#include "platform/child_process.h"

namespace tessel::updateplatform {
namespace {

// The steady-clock instant at which the run must end: the earlier of the limit and the
// context's deadline, the latter carried over from the context's own clock.
std::optional<std::chrono::steady_clock::time_point> runDeadline(const context::Context& ctx, const ToolRun& run) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (run.limit) deadline = start + *run.limit;
  if (auto contextDeadline = ctx.deadline()) {
    // The context's clock need not share the steady clock's origin, so only the time left is
    // carried over. With a limit of 10 s and 3 s left on the context, the run ends at start + 3 s.
    const auto fromContext = start + (*contextDeadline - ctx.clock().now());
    deadline = deadline ? std::min(*deadline, fromContext) : fromContext;
  }
  return deadline;
}

}  // namespace

ToolFailure::ToolFailure(const std::string& text, int exitStatus, std::string output)
    : base::Error(text), exitStatus(exitStatus), output(std::move(output)) {}

std::string runTool(const context::Context& ctx, const ToolRun& run) {
  if (auto ended = ctx.error()) throw *ended;
  platform::ChildProcessRequest request;
  request.executable = run.executable;
  request.arguments = run.arguments;
  request.input.kind = platform::ChildInput::Kind::null;
  request.error.kind =
      run.combinedOutput ? platform::ChildOutput::Kind::merged : platform::ChildOutput::Kind::discarded;
  request.deadline = runDeadline(ctx, run);
  request.stop = ctx.stopToken();
  platform::ChildProcessResult result;
  try {
    result = platform::runChildProcess(request);
  } catch (const platform::ProcessExecutionTimeout&) {
    throw base::Error(context::kDeadlineExceeded, base::ErrorKind::deadline);
  } catch (const base::CancellationError&) {
    // The context's own error is preferred; the general one serves when the stop was seen but the
    // context reports none.
    if (auto ended = ctx.error()) throw *ended;
    throw base::Error(context::kCanceled, base::ErrorKind::cancellation);
  }
  if (result.signaled) {
    // The signal's number goes into the text alone. With -1 as the status, signal 9 cannot be
    // mistaken for exit status 9.
    throw ToolFailure(updateengine::fillIn(kKilledBySignal, {std::to_string(result.status)}), -1, result.output);
  }
  if (result.status != 0) {
    throw ToolFailure(updateengine::fillIn(kExitStatus, {std::to_string(result.status)}), result.status,
                      result.output);
  }
  return result.output;
}

std::string trimmedToolOutput(const std::exception& error) {
  if (const auto* failure = dynamic_cast<const ToolFailure*>(&error)) {
    return base::trimBlanksAndLineBreaks(failure->output);
  }
  return "";
}

base::Error toolError(std::string_view format, std::vector<std::string> values, const std::exception& error) {
  values.emplace_back(error.what());
  values.push_back(trimmedToolOutput(error));
  return base::Error(updateengine::fillIn(format, values), base::kindOf(error));
}

}  // namespace tessel::updateplatform
