/*
 * Runs a tool as a child in its own process group, copies its two output streams on two threads,
 * and reports how it ended. runTool forks, learns over a status pipe whether exec worked, starts
 * the copiers and supervises the child under a deadline and a cancel signal. Once the child has
 * ended, the streams get a grace period, after which a second signal stops the copiers. The order
 * matters: the parent closes its write ends before it waits for the end of a pipe, and joins both
 * threads before it reads their failures.
 */
#include "pptxcheck/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "pptxcheck/filled.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  // A copy would close the same number twice, the second time perhaps on a file opened since.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read;
  Descriptor write;
};

void openPipe(Pipe& pipe) {
  int ends[2];
  // Close-on-exec is what lets the status pipe end when exec succeeds. The tool keeps its output
  // because dup2 makes copies without that flag.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw systemError("pipe", "", errno);
  pipe.read.reset(ends[0]);
  pipe.write.reset(ends[1]);
}

// The pointers lead into the texts, which must outlive the list and stay unchanged. The null at
// the end is how execve finds the end.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const std::string& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeTool(const char* path, char* const* argv, char* const* envp, int out,
                             int err, int status) {
  ::setpgid(0, 0);
  // Exec keeps the signal mask, so the tool would otherwise start with whatever the checker has
  // blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The checker ignores SIGPIPE; exec would pass that on.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &byDefault, nullptr);
  int input = ::open("/dev/null", O_RDONLY);
  if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0) {
    // Saved at once, since the write may change errno. The parent goes by this number and ignores
    // the exit code 127.
    int code = errno;
    (void)!::write(status, &code, sizeof code);
    ::_exit(127);
  }
  // Whatever the checker inherited without close-on-exec stays behind too.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path, argv, envp);
  // Reached only when execve failed, as it does not return on success.
  int code = errno;
  (void)!::write(status, &code, sizeof code);
  ::_exit(127);
}

// The errno the child reported before exec, or 0 once exec closed the pipe.
int startError(int statusRead) {
  int code = 0;
  while (true) {
    ssize_t got = ::read(statusRead, &code, sizeof code);
    if (got < 0 && errno == EINTR) continue;
    // An int is small enough for a pipe to pass whole, so a read gives either the full code or, at
    // the end of the pipe, nothing.
    return got == static_cast<ssize_t>(sizeof code) ? code : 0;
  }
}

// Collects the child so that no zombie stays, and starts over when a signal interrupts the wait.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Copies one stream until its end, a failed write, or `stop` becoming readable.
class Copier {
 public:
  Copier(int source, BoundedOutput& output, int stop) : source_(source), output_(output), stop_(stop) {}

  void run() {
    // The failure is kept rather than thrown, because an exception that left the thread would end
    // the whole program.
    failure_ = failureOf([this] { copy(); });
    std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
  }
  // True when the copier finished before `until`.
  bool finishedBy(Clock::time_point until) {
    std::unique_lock lock(mutex_);
    // The condition also covers a copier that finished before the wait began, and wake-ups without
    // cause.
    return changed_.wait_until(lock, until, [this] { return done_; });
  }
  // Read without the lock, so the copier's thread must have been joined first.
  const std::optional<Error>& failure() const { return failure_; }

 private:
  void copy() {
    char block[65536];
    // The poll has no timeout, so `stop` is the only way out while some process holds the stream
    // open and silent.
    pollfd watched[2] = {{source_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (true) {
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        throw systemError("poll", "", errno);
      }
      // Looked at before the stream, so a raised stop wins over output still waiting in the pipe.
      if (watched[1].revents != 0) return;
      ssize_t got = ::read(source_, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw systemError("read", "tool output", errno);
      if (got == 0) return;
      output_.write(std::string_view(block, static_cast<std::size_t>(got)));
    }
  }

  int source_;
  BoundedOutput& output_;
  int stop_;
  std::optional<Error> failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
};

int millisecondsUntil(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Poll takes a negative time as "wait for ever", so a deadline in the past must become 0.
  // Rounding up above turns 0.4 ms into 1, which avoids a busy loop of zero waits just before the
  // deadline.
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits for the end of `pid`, killing its group at the deadline or on cancellation; returns its
// wait status. The end is seen through a pidfd; where the kernel has none, by polling waitpid.
int superviseUntilEnd(pid_t pid, const ToolLaunch& launch, CancelSignal& cancel, ToolOutcome& outcome) {
  constexpr int kPollingMilliseconds = 10;
  Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    int status = 0;
    // This call already collects the child, so the status is returned here; waiting again below
    // would find no child.
    if (ended.get() < 0 && ::waitpid(pid, &status, WNOHANG) == pid) return status;
    // Without a pidfd the first entry is -1, which poll skips, leaving its result bits at 0.
    pollfd watched[2] = {{ended.get(), POLLIN, 0}, {cancel.fd(), POLLIN, 0}};
    int wait = millisecondsUntil(launch.deadline);
    if (ended.get() < 0) wait = std::min(wait, kPollingMilliseconds);
    if (::poll(watched, 2, wait) < 0 && errno == EINTR) continue;
    // Tested before the deadline: a tool that has ended is not marked late, even if the deadline
    // passes at the same moment.
    if (watched[0].revents != 0) break;
    bool late = Clock::now() >= launch.deadline;
    if (watched[1].revents != 0 || late) {
      // When both apply, cancellation wins and the run does not count as timed out.
      outcome.timedOut = late && !cancel.raised();
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      break;
    }
  }
  // The pidfd only shows that the child ended; it still has to be collected.
  return waitFor(pid);
}

std::string signalName(int signal) {
  const char* description = ::sigdescr_np(signal);
  // The description is missing for a number without a name, so 40 would give "signal 40". The loop
  // then lowers ASCII capitals only, turning "Killed" into "killed".
  std::string name = description != nullptr ? description : "signal " + std::to_string(signal);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

std::optional<Error> statusFailure(int status, ToolOutcome& outcome) {
  if (WIFEXITED(status)) {
    // Set only for a normal exit; after a signal the outcome keeps the value it started with.
    outcome.exitCode = WEXITSTATUS(status);
    if (outcome.exitCode == 0) return std::nullopt;
    return Error(filled(kExitStatus, outcome.exitCode));
  }
  if (WIFSIGNALED(status)) return Error(kSignalPrefix + signalName(WTERMSIG(status)));
  return Error(filled(kExitStatus, -1));
}

}  // namespace

// Nothing here reads the counter, so once raised it stays readable: one raise reaches both copiers
// and each later check.
CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (fd_ < 0) throw systemError("eventfd", "", errno);
}

CancelSignal::~CancelSignal() { ::close(fd_); }

void CancelSignal::raise() {
  std::uint64_t one = 1;
  (void)!::write(fd_, &one, sizeof one);
}

bool CancelSignal::raised() const {
  // A timeout of 0 only looks at the state and never waits.
  pollfd watched{fd_, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0 && (watched.revents & POLLIN) != 0;
}

ToolOutcome runTool(const ToolLaunch& launch, BoundedOutput& out, BoundedOutput& err,
                    CancelSignal& cancel) {
  ToolOutcome outcome;
  Pipe outPipe, errPipe, status;
  openPipe(outPipe);
  openPipe(errPipe);
  openPipe(status);
  // The lists are built before the fork because the child may not allocate memory. The path goes
  // in front as the tool's own argv[0].
  std::vector<std::string> argv = launch.arguments;
  argv.insert(argv.begin(), launch.path);
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envPointers = pointers(launch.environment);

  pid_t pid = ::fork();
  if (pid < 0) {
    outcome.failure = systemError(kToolStart, launch.path, errno);
    return outcome;
  }
  if (pid == 0) {
    becomeTool(launch.path.c_str(), argvPointers.data(), envPointers.data(), outPipe.write.get(),
               errPipe.write.get(), status.write.get());
  }
  // Both sides set the group, so a kill never races the child's own setpgid.
  ::setpgid(pid, pid);
  // As long as the parent held these ends, the output streams would not end and startError below
  // would not return after a successful exec.
  outPipe.write.reset();
  errPipe.write.reset();
  status.write.reset();
  if (int code = startError(status.read.get())) {
    // The child has given up but still has to be collected.
    waitFor(pid);
    outcome.failure = systemError(kToolStart, launch.path, code);
    return outcome;
  }

  // Separate from `cancel`, because stopping the copiers must not make the run count as cancelled.
  CancelSignal stop;
  Copier outCopier(outPipe.read.get(), out, stop.fd());
  Copier errCopier(errPipe.read.get(), err, stop.fd());
  // Declared after the copiers, so the threads are joined before the copiers they use are
  // destroyed.
  std::jthread outThread([&] { outCopier.run(); });
  std::jthread errThread([&] { errCopier.run(); });

  int waitStatus = superviseUntilEnd(pid, launch, cancel, outcome);
  // Both streams share one end time, so the grace is not granted twice over.
  Clock::time_point graceEnd = Clock::now() + launch.streamGrace;
  bool closed = outCopier.finishedBy(graceEnd) && errCopier.finishedBy(graceEnd);
  if (!closed) stop.raise();
  outThread.join();
  errThread.join();
  // Read after the joins, so a cancellation during the grace period counts as well.
  outcome.cancelled = cancel.raised();
  // A stream over its bound after the tool itself ended still ends what the tool left behind.
  if (outcome.cancelled) ::kill(-pid, SIGKILL);

  outcome.failure = statusFailure(waitStatus, outcome);
  // The tool's own status comes first, then failed copying, and a stream left open is named only
  // when nothing else went wrong.
  if (!outcome.failure) outcome.failure = join({outCopier.failure(), errCopier.failure()});
  if (!outcome.failure && !closed) outcome.failure = Error(kOutputStillOpen);
  return outcome;
}

}  // namespace tessel::pptxcheck
