/*
 * Runs a child process with its output sent to a private file, and decides from the exit status
 * and that file how the run ended. While the child runs, a watcher thread polls the file's size
 * and stops the run once the limit is passed. After the end the size is checked again, and only
 * then is a failed run's output read for an engine refusal. The file must outlive the watcher,
 * which the nesting of runWatched inside runNpmCommand ensures.
 */
#include "coding-agent-helper/npm_command.h"

#include <sys/stat.h>

#include <csignal>
#include <stop_token>
#include <thread>

#include "base/cancellation.h"
#include "base/uuid.h"
#include "coding-agent-helper/engine_failure.h"
#include "coding-agent-helper/failure.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"
#include "platform/child_process.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;

// Output can pass the limit between two looks, so the limit is not a hard cap on what reaches the
// disk.
constexpr std::chrono::milliseconds kOutputPollInterval{50};
// SIGKILL ends npm at once; this only bounds the wait for the kernel to reap it.
constexpr std::chrono::milliseconds kKillWait{2000};

// Removes the output file on every way out.
struct OutputFile {
  // Creates the empty file with mode 0600 before the child starts, so the output is private from
  // its first byte.
  explicit OutputFile(fs::path path) : path(std::move(path)) {
    platform::writeFileAtomically(this->path, "", {.mode = 0600});
  }
  ~OutputFile() {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether the file is unreadable or holds more than `limit` bytes.
  bool exceeds(std::size_t limit) const {
    struct stat status {};
    // A file that cannot be examined counts as too large, so a vanished output file fails the run.
    return ::lstat(path.c_str(), &status) != 0 || static_cast<std::size_t>(status.st_size) > limit;
  }

  fs::path path;
};

// Stops the run as soon as the output passes the limit, looking while the child runs.
std::jthread watchOutput(const OutputFile& output, std::size_t limit, std::stop_source run) {
  // `output` is held by reference and must outlive the thread; `run` is a copy that shares its
  // stop state with the caller's. `done` is the thread's own token, which ends the watch, while
  // `run` ends the child.
  return std::jthread([&output, limit, run](std::stop_token done) mutable {
    while (!done.stop_requested()) {
      if (output.exceeds(limit)) {
        run.request_stop();
        return;
      }
      std::this_thread::sleep_for(kOutputPollInterval);
    }
  });
}

platform::ChildProcessResult runWatched(const NpmCommand& command, const OutputFile& output) {
  platform::ChildProcessRequest request;
  request.executable = command.program.string();
  request.arguments = command.arguments;
  request.environment = command.environment;
  request.wholeEnvironment = true;
  request.workingDirectory = command.workingDirectory;
  request.input.kind = platform::ChildInput::Kind::null;
  request.output = {platform::ChildOutput::Kind::file, output.path};
  request.error.kind = platform::ChildOutput::Kind::discarded;
  request.deadline = std::chrono::steady_clock::now() + command.timeout;
  request.killWait = kKillWait;
  request.parentDeathSignal = SIGKILL;
  std::stop_source stop;
  request.stop = stop.get_token();
  // Destroying the jthread asks it to stop and joins it on every way out, so returning may wait
  // for one more poll interval.
  std::jthread watcher = watchOutput(output, command.outputLimit, stop);
  try {
    return platform::runChildProcess(request);
  } catch (const platform::ProcessExecutionTimeout&) {
    fail(TesselCodingAgentError::installFailed);
  } catch (const base::CancellationError&) {
    fail(TesselCodingAgentError::installFailed);
  }
}

}  // namespace

void runNpmCommand(const NpmCommand& command) {
  OutputFile output(command.workingDirectory / (".npm-result-" + base::makeUuid()));
  platform::ChildProcessResult result = runWatched(command, output);
  // Catches a child that wrote too much and ended between two looks. It comes before the status
  // test, so even a successful run is refused.
  if (output.exceeds(command.outputLimit)) {
    fail(TesselCodingAgentError::installFailed);
  }
  if (!result.signaled && result.status == 0) return;
  std::string bytes = config::TesselPrivateFiles::readPrivate(output.path);
  if (auto details = engineFailure(bytes)) throw TesselCodingAgentEngineError(std::move(*details));
  fail(TesselCodingAgentError::installFailed);
}

}  // namespace tessel::coding_agent_helper
