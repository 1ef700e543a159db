/*
 * Provides two ways to answer a run call: starting a real child through runChildProcess, or
 * replaying prepared answers. The live path turns the time-out into a deadline and reduces the
 * result to a status and text. The scripted path guards its answers, position and call record with
 * one mutex; an answer must be enqueued before the call that takes it, because run does not wait
 * for one.
 */
#include "platform/process_runner.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/text.h"

namespace tessel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Time-outs beyond this are as good as none, and keep the deadline inside the clock's range.
constexpr double kLongestTimeoutSeconds = 1e9;

std::optional<Clock::time_point> deadlineFor(std::optional<double> timeoutSeconds) {
  if (!timeoutSeconds) return std::nullopt;
  // NaN and anything not above zero count as zero.
  double seconds = *timeoutSeconds > 0 ? std::min(*timeoutSeconds, kLongestTimeoutSeconds) : 0;
  // The cap matters here: with nanosecond ticks, 1e9 seconds is 1e18, within a signed 64-bit count
  // of about 9.2e18.
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

ProcessExecution LiveProcessRunner::run(const std::string& executable,
                                        const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment,
                                        std::optional<double> timeoutSeconds) {
  ChildProcessRequest request;
  request.executable = executable;
  request.arguments = arguments;
  request.environment = environment;
  request.error.kind = ChildOutput::Kind::merged;
  request.deadline = deadlineFor(timeoutSeconds);
  ChildProcessResult result = runChildProcess(request);
  // Only the text is dropped; the status still reaches the caller.
  if (!base::isValidUtf8(result.output)) result.output.clear();
  return ProcessExecution{result.status, std::move(result.output)};
}

void ScriptedProcessRunner::enqueue(ProcessExecution result) {
  std::lock_guard lock(mutex_);
  script_.push_back(Answer{std::move(result), nullptr});
}

// The error must not be null, since run tells the two kinds of answer apart by it.
void ScriptedProcessRunner::enqueue(std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  script_.push_back(Answer{std::nullopt, std::move(error)});
}

ProcessExecution ScriptedProcessRunner::run(const std::string& executable,
                                            const std::vector<std::string>& arguments,
                                            const std::map<std::string, std::string>& environment,
                                            std::optional<double> timeoutSeconds) {
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the check below, so the size in the message is this call's own number,
    // counted from 1.
    calls_.push_back(ProcessRunnerCall{executable, arguments, environment, timeoutSeconds});
    if (nextAnswer_ == script_.size()) {
      throw std::logic_error("ScriptedProcessRunner: no scripted answer left for call " +
                             std::to_string(calls_.size()) + " (" + executable + ")");
    }
    // Answers stay in script_ and only the index advances. It never passes the size, so the
    // subtraction in pendingAnswers cannot wrap.
    answer = script_[nextAnswer_++];
  }
  if (answer.error) std::rethrow_exception(answer.error);
  return *answer.result;
}

std::vector<ProcessRunnerCall> ScriptedProcessRunner::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t ScriptedProcessRunner::pendingAnswers() const {
  std::lock_guard lock(mutex_);
  return script_.size() - nextAnswer_;
}

}  // namespace tessel::platform
