/*
 * Starts the app through `open` and stops it with signals, finding its processes by executable
 * path in the output of ps. Process ids are not kept from the launch: each wait lists them afresh,
 * so a process that starts meanwhile is seen too. Stopping takes two rounds, SIGTERM with the
 * caller's limit and then SIGKILL with a short fixed one. Parsing is separate from running ps and
 * takes its own pid and user as parameters, so it depends on nothing but its arguments.
 */
#include "internal/updateplatform/app_processes.h"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

// The environment `open` forwards to the app when set to something other than blanks.
constexpr const char* kForwardedEnvironment[] = {"HOME", "CFFIXED_USER_HOME", "KESTREL_SKIP_LOGIN_ITEM_CONFIGURATION"};

// The whole text must be the number: "501" passes, while "501x" stops early and fails the `end`
// test. On failure the caller must not use `value`.
template <typename Number>
bool parseDecimal(std::string_view text, Number& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// The first blank-separated field of `line` from `start`, and the position after it.
std::string_view nextField(std::string_view line, std::size_t& position) {
  while (position < line.size() && (line[position] == ' ' || line[position] == '\t')) ++position;
  // At the end of the line `start` equals the line's size, for which substr gives an empty view
  // and does not throw.
  const std::size_t start = position;
  while (position < line.size() && line[position] != ' ' && line[position] != '\t') ++position;
  return line.substr(start, position - start);
}

// Sends `signal` to each of `pids`; a process already gone is fine.
void signalAll(const std::vector<pid_t>& pids, int signal) {
  for (pid_t pid : pids) {
    // A process may exit between the listing and the signal, hence the exception for ESRCH.
    // Another error stops the loop, leaving the remaining pids without a signal.
    if (::kill(pid, signal) != 0 && errno != ESRCH) {
      throw std::system_error(errno, std::generic_category(), "kill " + std::to_string(pid));
    }
  }
}

// Lists the processes at `executable` until none is left or `limit` has passed on the context's
// clock; gives those still listed.
std::vector<pid_t> waitForExit(const context::Context& ctx, const platform::ToolPaths& tools,
                               const std::string& executable, std::chrono::nanoseconds limit) {
  const auto deadline = ctx.clock().now() + limit;
  // Listing before the loop means that even a zero `limit` gets one real look, and that nothing
  // sleeps when the processes are already gone.
  std::vector<pid_t> remaining = processIDsAtExecutable(ctx, tools, executable);
  while (!remaining.empty() && ctx.clock().now() < deadline) {
    ctx.sleepFor(kExitPollInterval);
    remaining = processIDsAtExecutable(ctx, tools, executable);
  }
  return remaining;
}

}  // namespace

std::vector<std::string> macOSOpenArguments(const std::string& bundle) {
  std::vector<std::string> arguments{"-g", "-n"};
  for (const char* name : kForwardedEnvironment) {
    const char* value = std::getenv(name);
    if (value == nullptr || base::trimBlanksAndLineBreaks(value).empty()) continue;
    arguments.emplace_back("--env");
    arguments.push_back(std::string(name) + "=" + value);
  }
  // `open` hands everything after --args to the app, so the bundle and the --env pairs must come
  // before it.
  arguments.insert(arguments.end(), {bundle, "--args", "--background"});
  return arguments;
}

void launchMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle) {
  try {
    runTool(ctx, {tools.open, macOSOpenArguments(bundle), std::nullopt, true});
  } catch (const std::exception& error) {
    throw toolError(kLaunchApp, {}, error);
  }
}

std::vector<pid_t> processIDsAtExecutable(const context::Context& ctx, const platform::ToolPaths& tools,
                                          const std::string& executable) {
  const std::string output =
      runTool(ctx, {tools.ps, {"-axo", "pid=,uid=,command="}, kInspectionToolLimit});
  return processIDsFromPSOutput(output, executable);
}

std::vector<pid_t> processIDsFromPSOutput(std::string_view output, std::string_view executable, pid_t self,
                                          uid_t user) {
  const std::string cleaned = cleanPath(executable);
  std::vector<pid_t> pids;
  for (const std::string& rawLine : base::splitLines(output)) {
    const std::string line = base::trimBlanksAndLineBreaks(rawLine);
    std::size_t position = 0;
    const std::string_view pidField = nextField(line, position);
    const std::string_view uidField = nextField(line, position);
    // The command is the rest of the line, not a third field, because paths may hold blanks: "412
    // 501 /Applications/My App.app/Contents/MacOS/My App" keeps its full path.
    const std::string command = base::trimBlanksAndLineBreaks(std::string_view(line).substr(position));
    pid_t pid = 0;
    uid_t uid = 0;
    if (command.empty() || !parseDecimal(pidField, pid) || !parseDecimal(uidField, uid)) continue;
    if (uid != user || pid == self) continue;
    // ps prints arguments after the path, so a prefix must match too. The added blank keeps
    // "/x/App" from matching "/x/AppHelper".
    if (command == cleaned || command.starts_with(cleaned + " ")) pids.push_back(pid);
  }
  return pids;
}

void terminateMacOSExecutable(const context::Context& ctx, const platform::ToolPaths& tools,
                              const std::string& executable, std::chrono::nanoseconds limit) {
  // With nothing running no signal is sent, and waitForExit returns after one more listing.
  signalAll(processIDsAtExecutable(ctx, tools, executable), SIGTERM);
  std::vector<pid_t> remaining = waitForExit(ctx, tools, executable, limit);
  if (remaining.empty()) return;
  // Uses the pids of the latest listing, so processes that have already left it are not signalled
  // again.
  signalAll(remaining, SIGKILL);
  if (waitForExit(ctx, tools, executable, kKillWait).empty()) return;
  // The text gives the caller's `limit` alone, without the extra kKillWait.
  throw base::Error(updateengine::fillIn(kAppDidNotExit, {base::formatDuration(limit)}));
}

}  // namespace tessel::updateplatform
