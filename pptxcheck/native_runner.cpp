/*
 * Creates the two output files of a run, starts the tool with both streams bounded, and gathers
 * what went wrong into one result. The status begins as NOT VERIFIED and becomes PASS only in
 * finish, after the run and both closes, so an early return cannot look like a success. Failures
 * caught on the way become the result's error text.
 */
#include "pptxcheck/native_runner.h"

#include "pptxcheck/bounded_output.h"
#include "pptxcheck/output_file.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

void finish(CommandResult& result, const std::optional<Error>& failure) {
  if (failure) {
    result.error = failure->message();
  } else {
    result.status = kPass;
  }
}

}  // namespace

CommandResult NativeRunner::command(Clock::time_point deadline, const std::string& name,
                                    const std::vector<std::string>& arguments,
                                    std::chrono::milliseconds timeLimit) const {
  CommandResult result;
  result.name = name;
  result.status = kNotVerified;
  result.stdout_path = batch + "/" + name + ".stdout";
  result.stderr_path = batch + "/" + name + ".stderr";
  std::optional<OutputFile> out, err;
  if (auto failure = failureOf([&] { out.emplace(result.stdout_path, 0600); })) {
    result.error = failure->message();
    return result;
  }
  if (auto failure = failureOf([&] { err.emplace(result.stderr_path, 0600); })) {
    // The first file is already open, so it is closed here and a close failure joins the reason.
    result.error = join({failure, out->close()})->message();
    return result;
  }

  // The earlier end wins: 5 seconds left until the deadline beat a limit of 30.
  ToolLaunch launch{tool, arguments, environment, std::min(deadline, Clock::now() + timeLimit),
                    streamGrace};
  // Declared before the streams because their callbacks refer to it. Either stream going over its
  // bound raises the same signal.
  CancelSignal cancel;
  BoundedOutput outStream(out->fd(), out->path(), kOutputLimit, [&] { cancel.raise(); });
  BoundedOutput errStream(err->fd(), err->path(), kOutputLimit, [&] { cancel.raise(); });
  ToolOutcome outcome;
  if (auto failure = failureOf([&] { outcome = runTool(launch, outStream, errStream, cancel); })) {
    outcome.failure = failure;
  }

  result.exit_code = outcome.exitCode;
  result.truncated = outStream.truncated() || errStream.truncated();
  result.timed_out = outcome.timedOut;
  std::optional<Error> ended;
  if (outcome.timedOut) ended = Error(kRunDeadlineExceeded);
  // Replaces the deadline error when both are set.
  if (outcome.cancelled) ended = Error(kRunCancelled);
  std::optional<Error> outClose = out->close();
  std::optional<Error> errClose = err->close();
  finish(result, join({outcome.failure, ended, outClose, errClose}));
  return result;
}

}  // namespace tessel::pptxcheck
