/*
 * Runs a program to its end or to a deadline and leaves no child behind. runArbiterCopy fixes the
 * deadline, startInOwnSession builds the argument vector and starts the process, and a
 * StartedChild then owns the process id. The loop polls that owner without blocking until a status
 * comes back or time is up. The id becomes -1 once waited for, so no later signal reaches a number
 * the system may have given to another process.
 */
#include "update/arbiter_copy_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/child_start.h"
#include "platform/file_descriptor.h"

extern char** environ;

namespace tessel::update {
namespace {

using Clock = std::chrono::steady_clock;

// The started copy; one still unreaped when the run leaves early is killed and reaped.
class StartedChild {
 public:
  explicit StartedChild(pid_t pid) : pid_(pid) {}
  ~StartedChild() {
    if (pid_ > 0) terminateAndReap();
  }
  StartedChild(const StartedChild&) = delete;
  StartedChild& operator=(const StartedChild&) = delete;

  // The termination status once the child has exited; none while it runs.
  std::optional<int> exited() {
    int status = 0;
    pid_t result;
    do {
      result = ::waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) return std::nullopt;
    pid_ = -1;
    // A wait that fails counts as ended, with status -1. Below, exit codes and signal numbers
    // share one int: exit code 9 and an end by signal 9 both give 9.
    if (result < 0) return -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status);
  }

  void terminateAndReap() {
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

pid_t startInOwnSession(const std::filesystem::path& program,
                        const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string executable = program.string();
  argv.push_back(executable.data());
  // argv needs writable char pointers, so it points into these copies, which must stay unchanged
  // until startChild returns.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  platform::FileDescriptor null(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null) throw std::system_error(errno, std::generic_category(), "open /dev/null");
  platform::ChildStart start;
  start.executable = executable.c_str();
  start.argv = argv.data();
  start.envp = environ;
  start.standardInput = null.get();
  start.standardOutput = null.get();
  start.standardError = null.get();
  start.newSession = true;
  return platform::startChild(start);
}

}  // namespace

ArbiterCopyExit runArbiterCopy(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments,
                               std::chrono::duration<double> limit,
                               std::chrono::duration<double> pollInterval) {
  if (limit.count() < 0) limit = limit.zero();
  Clock::time_point deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
  StartedChild child(startInOwnSession(program, arguments));
  for (;;) {
    if (std::optional<int> status = child.exited()) return {status};
    // Tested after the exit check, so a child that ended during the last sleep still gives its
    // status. With a limit of 1 s and a poll of 0.4 s, the looks fall near 0, 0.4, 0.8 and 1.2 s,
    // and the last one ends the run.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(pollInterval);
  }
  child.terminateAndReap();
  return {std::nullopt};
}

}  // namespace tessel::update
