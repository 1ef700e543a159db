#include "platform/process_runner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// glibc 2.36's <sys/pidfd.h> lacks the C-linkage wrapper; a second one is harmless where fixed.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/text.h"
#include "platform/file_descriptor.h"
#include "platform/spawn_attributes.h"

namespace tessel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// How long a child may take to end after SIGTERM before it gets SIGKILL.
constexpr auto kTerminationGrace = std::chrono::seconds(2);

// Time-outs beyond this are as good as none, and keep the deadline inside the clock's range.
constexpr double kLongestTimeoutSeconds = 1e9;

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::system_category(), what);
}

struct OutputPipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

// Both ends close-on-exec, so a child started by another thread at the same moment cannot
// inherit them; the read end never blocks, so one waiting loop serves the pipe and the child.
OutputPipe makeOutputPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwError(errno, "pipe2");
  OutputPipe pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
  int flags = ::fcntl(pipe.readEnd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(pipe.readEnd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    throwError(errno, "fcntl");
  }
  return pipe;
}

// A started child until it is reaped. Whatever error cuts a run short, the child is killed and
// reaped here, so no run leaves a process or a zombie behind.
class SpawnedChild {
 public:
  explicit SpawnedChild(pid_t pid) : pid_(pid) {}
  ~SpawnedChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    try {
      reap();
    } catch (const std::system_error&) {
    }
  }
  SpawnedChild(const SpawnedChild&) = delete;
  SpawnedChild& operator=(const SpawnedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Waits for this child only (never any other child of the app) and returns its exit code or
  // the number of the signal that ended it.
  int32_t reap() {
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    pid_ = 0;
    if (result != 0) throwError(errno, "waitid");
    return info.si_status;
  }

 private:
  pid_t pid_;
};

void check(int error, const char* what) {
  if (error != 0) throwError(error, what);
}

// Texts headed for the kernel are C strings: a NUL inside would cut them short unnoticed.
void requireNoNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throwError(EINVAL, "argument or environment text holds NUL");
  }
}

void checkRequest(const std::string& executable, const std::vector<std::string>& arguments,
                  const std::map<std::string, std::string>& environment) {
  requireNoNul(executable);
  if (executable.empty() || executable.front() != '/') {
    throwError(EINVAL, "executable path is not absolute: " + executable);
  }
  for (const auto& argument : arguments) requireNoNul(argument);
  for (const auto& [name, value] : environment) {
    requireNoNul(name);
    requireNoNul(value);
    if (name.empty() || name.find('=') != std::string::npos) {
      throwError(EINVAL, "bad environment variable name: " + name);
    }
  }
}

// The app's environment with `overlay` laid over it: a given name replaces the app's value.
std::vector<std::string> overlaidEnvironment(const std::map<std::string, std::string>& overlay) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    if (!overlay.contains(name)) entries.emplace_back(text);
  }
  for (const auto& [name, value] : overlay) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The pipe becomes the child's stdout and stderr; nothing else of ours stays open in it.
void layOutDescriptors(SpawnFileActions& actions, int outputFd) {
  check(::posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDOUT_FILENO), "adddup2");
  check(::posix_spawn_file_actions_adddup2(actions.get(), outputFd, STDERR_FILENO), "adddup2");
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
  // Close-on-exec guards our own descriptors; this also catches those another part of the
  // process opened without it.
  check(::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1),
        "addclosefrom");
#endif
}

// Whatever the app ignores, handles or blocks, the child starts with default signal handling
// and an empty mask, so SIGTERM can end it.
void resetSignals(SpawnAttributes& attributes) {
  sigset_t allSignals;
  sigset_t noSignals;
  ::sigfillset(&allSignals);
  ::sigemptyset(&noSignals);
  check(::posix_spawnattr_setsigdefault(attributes.get(), &allSignals), "setsigdefault");
  check(::posix_spawnattr_setsigmask(attributes.get(), &noSignals), "setsigmask");
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  check(::posix_spawnattr_setflags(attributes.get(), flags), "setflags");
}

// glibc's posix_spawn waits for the exec (clone with CLONE_VFORK), so a program that cannot be
// executed comes back here as its errno instead of as a child exiting 127.
pid_t spawnChild(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment, int outputFd) {
  SpawnFileActions actions;
  layOutDescriptors(actions, outputFd);
  SpawnAttributes attributes;
  resetSignals(attributes);

  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(executable);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argvPointers = nullTerminated(argv);

  std::vector<std::string> envp;
  std::vector<char*> envpPointers;
  if (!environment.empty()) {
    envp = overlaidEnvironment(environment);
    envpPointers = nullTerminated(envp);
  }
  char** childEnvironment = environment.empty() ? environ : envpPointers.data();

  pid_t pid = 0;
  int error = ::posix_spawn(&pid, executable.c_str(), actions.get(), attributes.get(),
                            argvPointers.data(), childEnvironment);
  if (error != 0) throwError(error, "cannot start " + executable);
  return pid;
}

// Reads one chunk if the pipe has one; false once the pipe is at end of file.
bool readChunk(int fd, std::string& output) {
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      output.append(buffer, static_cast<std::size_t>(count));
      return true;
    }
    if (count == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) return true;
    throwError(errno, "read");
  }
}

// Takes exactly what the pipe holds at this moment. A grandchild may still hold the write end
// and write more; waiting for it would be waiting for a process we never started.
void readWhatIsThere(int fd, std::string& output) {
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) != 0) throwError(errno, "ioctl FIONREAD");
  std::size_t start = output.size();
  output.resize(start + static_cast<std::size_t>(available));
  std::size_t filled = start;
  while (filled < output.size()) {
    ssize_t count = ::read(fd, output.data() + filled, output.size() - filled);
    if (count > 0) {
      filled += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count == 0 || errno == EAGAIN) {
      break;
    } else {
      throwError(errno, "read");
    }
  }
  output.resize(filled);
}

std::optional<Clock::time_point> deadlineFor(std::optional<double> timeoutSeconds) {
  if (!timeoutSeconds) return std::nullopt;
  // NaN and anything not above zero count as zero.
  double seconds = *timeoutSeconds > 0 ? std::min(*timeoutSeconds, kLongestTimeoutSeconds) : 0;
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

timespec untilDeadline(Clock::time_point deadline) {
  auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

struct WaitOutcome {
  std::string output;
  bool timedOut = false;
};

// Waits for the child to exit while draining the pipe, so a child that prints more than the
// pipe holds never blocks. At the deadline: SIGTERM, then SIGKILL after the grace.
WaitOutcome waitForExit(const SpawnedChild& child, FileDescriptor& pipeReadEnd,
                        std::optional<Clock::time_point> deadline) {
  FileDescriptor pidfd(::pidfd_open(child.pid(), 0));
  if (pidfd.get() < 0) throwError(errno, "pidfd_open");

  WaitOutcome outcome;
  bool killed = false;
  for (;;) {
    pollfd fds[2] = {{pidfd.get(), POLLIN, 0}, {pipeReadEnd.get(), POLLIN, 0}};
    timespec wait{};
    if (deadline) wait = untilDeadline(*deadline);
    int ready = ::ppoll(fds, pipeReadEnd.get() >= 0 ? 2 : 1, deadline ? &wait : nullptr, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      throwError(errno, "ppoll");
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0 && !readChunk(pipeReadEnd.get(), outcome.output)) pipeReadEnd.reset();

    if (!deadline || Clock::now() < *deadline) continue;
    if (!outcome.timedOut) {
      outcome.timedOut = true;
      ::pidfd_send_signal(pidfd.get(), SIGTERM, nullptr, 0);
      deadline = Clock::now() + kTerminationGrace;
    } else if (!killed) {
      killed = true;
      ::pidfd_send_signal(pidfd.get(), SIGKILL, nullptr, 0);
      deadline.reset();
    }
  }
  if (pipeReadEnd.get() >= 0) readWhatIsThere(pipeReadEnd.get(), outcome.output);
  return outcome;
}

}  // namespace

ProcessExecution LiveProcessRunner::run(const std::string& executable,
                                        const std::vector<std::string>& arguments,
                                        const std::map<std::string, std::string>& environment,
                                        std::optional<double> timeoutSeconds) {
  checkRequest(executable, arguments, environment);
  OutputPipe pipe = makeOutputPipe();
  SpawnedChild child(spawnChild(executable, arguments, environment, pipe.writeEnd.get()));
  // Only the child may hold the write end now, or the pipe would never reach end of file.
  pipe.writeEnd.reset();

  WaitOutcome outcome = waitForExit(child, pipe.readEnd, deadlineFor(timeoutSeconds));
  int32_t status = child.reap();
  if (outcome.timedOut) throw ProcessExecutionTimeout();
  if (!base::isValidUtf8(outcome.output)) outcome.output.clear();
  return ProcessExecution{status, std::move(outcome.output)};
}

void ScriptedProcessRunner::enqueue(ProcessExecution result) {
  std::lock_guard lock(mutex_);
  script_.push_back(Answer{std::move(result), nullptr});
}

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
    calls_.push_back(ProcessRunnerCall{executable, arguments, environment, timeoutSeconds});
    if (nextAnswer_ == script_.size()) {
      throw std::logic_error("ScriptedProcessRunner: no scripted answer left for call " +
                             std::to_string(calls_.size()) + " (" + executable + ")");
    }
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
