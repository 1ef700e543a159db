#include "platform/child_process.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// glibc 2.36's <sys/pidfd.h> lacks the C-linkage wrapper; a second one is harmless where fixed.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cancellation.h"
#include "platform/child_start.h"
#include "platform/child_streams.h"
#include "platform/errno_error.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throwInvalid(const std::string& what) {
  throw std::system_error(EINVAL, std::system_category(), what);
}

// ---- The request

// Texts headed for the kernel are C strings: a NUL inside would cut them short unnoticed.
void requireNoNul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    throwInvalid("argument, environment or path text holds NUL");
  }
}

void checkRequest(const ChildProcessRequest& request) {
  requireNoNul(request.executable);
  if (!request.executable.starts_with('/')) {
    throwInvalid("executable path is not absolute: " + request.executable);
  }
  for (const auto& argument : request.arguments) requireNoNul(argument);
  for (const auto& [name, value] : request.environment) {
    requireNoNul(name);
    requireNoNul(value);
    if (name.empty() || name.find('=') != std::string::npos) {
      throwInvalid("bad environment variable name: " + name);
    }
  }
  requireNoNul(request.workingDirectory.native());
  requireNoNul(request.output.path.native());
  requireNoNul(request.error.path.native());
  if (request.output.kind == ChildOutput::Kind::merged) {
    throwInvalid("standard output cannot be merged into itself");
  }
}

// The texts of argv and envp, and the pointer arrays the kernel reads.
class ChildArguments {
 public:
  explicit ChildArguments(const ChildProcessRequest& request) {
    arguments_.push_back(request.executable);
    arguments_.insert(arguments_.end(), request.arguments.begin(), request.arguments.end());
    argv_ = nullTerminated(arguments_);
    if (request.wholeEnvironment || !request.environment.empty()) {
      environment_ = environmentOf(request);
      envp_ = nullTerminated(environment_);
    }
  }

  char* const* argv() { return argv_.data(); }
  // The app's own environment when nothing is laid over it.
  char* const* envp() { return envp_.empty() ? environ : envp_.data(); }

 private:
  static std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
  }

  // The given variables, laid over the app's unless they are the whole environment.
  static std::vector<std::string> environmentOf(const ChildProcessRequest& request) {
    std::vector<std::string> entries;
    if (!request.wholeEnvironment) {
      for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        if (!request.environment.contains(std::string(text.substr(0, text.find('='))))) {
          entries.emplace_back(text);
        }
      }
    }
    for (const auto& [name, value] : request.environment) entries.push_back(name + "=" + value);
    return entries;
  }

  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
  std::vector<std::string> environment_;
  std::vector<char*> envp_;
};

// ---- The child

struct ChildExit {
  int32_t status = 0;
  bool signaled = false;
};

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

  // Waits for this child only, never any other child of the app.
  ChildExit reap() {
    siginfo_t info{};
    int result;
    do {
      result = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (result != 0 && errno == EINTR);
    pid_ = 0;
    if (result != 0) throwErrno("waitid");
    return ChildExit{info.si_status, info.si_code != CLD_EXITED};
  }

  // Leaves the reaping to a thread of its own, for a killed child the kernel has not let go.
  void abandon() {
    std::thread([pid = pid_] {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
      }
    }).detach();
    pid_ = 0;
  }

 private:
  pid_t pid_;
};

// ---- Stopping

// An eventfd that becomes readable when the token is stopped, so the wait can watch it beside
// the child and its pipes. Empty when the token can never be stopped.
class StopEvent {
 public:
  explicit StopEvent(const std::stop_token& stop) {
    if (!stop.stop_possible()) return;
    event_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event_) throwErrno("eventfd");
    callback_.emplace(stop, Signal{event_.get()});
  }

  int fd() const { return event_.get(); }

 private:
  struct Signal {
    int fd;
    void operator()() const noexcept {
      uint64_t one = 1;
      (void)!::write(fd, &one, sizeof one);
    }
  };

  FileDescriptor event_;
  std::optional<std::stop_callback<Signal>> callback_;
};

// Blocks SIGPIPE in the calling thread while it feeds a child that may close its input early,
// and drops the SIGPIPE that such a write left pending, so the app never sees it.
class SigpipeSuppressed {
 public:
  SigpipeSuppressed() {
    ::sigemptyset(&pipeSignal_);
    ::sigaddset(&pipeSignal_, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    sigset_t pending;
    ::sigpending(&pending);
    wasPending_ = ::sigismember(&pending, SIGPIPE) == 1;
  }
  ~SigpipeSuppressed() {
    if (!wasPending_) {
      timespec noWait{};
      while (::sigtimedwait(&pipeSignal_, nullptr, &noWait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeSuppressed(const SigpipeSuppressed&) = delete;
  SigpipeSuppressed& operator=(const SigpipeSuppressed&) = delete;

 private:
  sigset_t pipeSignal_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

// ---- Waiting

enum class Ending { exited, timedOut, stopped };

timespec until(Clock::time_point wakeAt) {
  auto left = std::max(wakeAt - Clock::now(), Clock::duration::zero());
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
  return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// The ending of a run and the signals it sends: SIGTERM when the deadline passes or the run is
// stopped, SIGKILL once the grace has passed too; or, with a kill wait, SIGKILL at once and
// giving up on the child when the wait has passed.
class Termination {
 public:
  Termination(int pidfd, const ChildProcessRequest& request)
      : pidfd_(pidfd),
        grace_(request.terminationGrace),
        killWait_(request.killWait),
        wakeAt_(request.deadline) {}

  Ending ending() const { return ending_; }
  // Whether the killed child outlived the kill wait.
  bool gaveUp() const { return gaveUp_; }
  // When the wait must look at the clock again; none: only an event wakes it.
  std::optional<Clock::time_point> wakeAt() const { return wakeAt_; }

  void stop() {
    if (ending_ == Ending::exited) terminate(Ending::stopped);
  }
  // Takes the step the clock calls for, if any.
  void checkClock() {
    if (!wakeAt_ || Clock::now() < *wakeAt_) return;
    if (ending_ == Ending::exited) return terminate(Ending::timedOut);
    wakeAt_.reset();
    if (killWait_) {
      gaveUp_ = true;
    } else {
      ::pidfd_send_signal(pidfd_, SIGKILL, nullptr, 0);
    }
  }

 private:
  void terminate(Ending ending) {
    ending_ = ending;
    ::pidfd_send_signal(pidfd_, killWait_ ? SIGKILL : SIGTERM, nullptr, 0);
    wakeAt_ = Clock::now() + killWait_.value_or(grace_);
  }

  int pidfd_;
  std::chrono::milliseconds grace_;
  std::optional<std::chrono::milliseconds> killWait_;
  bool gaveUp_ = false;
  std::optional<Clock::time_point> wakeAt_;
  Ending ending_ = Ending::exited;
};

int fdOf(const auto& stream) { return stream ? stream->fd() : -1; }

// Waits for the child to exit while feeding its input and draining its pipes, so a child that
// prints more than a pipe holds never blocks; then takes what the pipes hold.
Ending waitForExit(SpawnedChild& child, ChildStreams& streams, int stopEvent,
                   const ChildProcessRequest& request) {
  FileDescriptor pidfd(::pidfd_open(child.pid(), 0));
  if (!pidfd) throwErrno("pidfd_open");
  Termination termination(pidfd.get(), request);
  for (;;) {
    // poll skips the entries whose descriptor is -1.
    pollfd fds[] = {{pidfd.get(), POLLIN, 0},
                    {stopEvent, POLLIN, 0},
                    {fdOf(streams.output), POLLIN, 0},
                    {fdOf(streams.error), POLLIN, 0},
                    {fdOf(streams.input), POLLOUT, 0}};
    std::optional<Clock::time_point> wakeAt = termination.wakeAt();
    timespec wait = wakeAt ? until(*wakeAt) : timespec{};
    if (::ppoll(fds, std::size(fds), wakeAt ? &wait : nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      throwErrno("ppoll");
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      termination.stop();
      stopEvent = -1;
    }
    if (fds[2].revents != 0) streams.output->readReady();
    if (fds[3].revents != 0) streams.error->readReady();
    if (fds[4].revents != 0) streams.input->writeReady();
    termination.checkClock();
    if (termination.gaveUp()) {
      child.abandon();
      return termination.ending();
    }
  }
  if (streams.output) streams.output->readRemaining();
  if (streams.error) streams.error->readRemaining();
  return termination.ending();
}

ChildStart startOf(const ChildProcessRequest& request, ChildArguments& arguments,
                   const ChildStreams& streams) {
  ChildStart start;
  start.executable = request.executable.c_str();
  start.argv = arguments.argv();
  start.envp = arguments.envp();
  start.standardInput = streams.childInput.get();
  start.standardOutput = streams.childOutput.get();
  start.standardError = streams.childErrorFd();
  if (!request.workingDirectory.empty()) start.workingDirectory = request.workingDirectory.c_str();
  start.parentDeathSignal = request.parentDeathSignal;
  start.newSession = request.newSession;
  return start;
}

ChildProcessResult resultOf(ChildExit exit, ChildStreams& streams) {
  ChildProcessResult result;
  result.status = exit.status;
  result.signaled = exit.signaled;
  if (streams.output) {
    result.output = std::move(streams.output->bytes);
    result.outputTruncated = streams.output->truncated;
  }
  if (streams.error) {
    result.error = std::move(streams.error->bytes);
    result.errorTruncated = streams.error->truncated;
  }
  return result;
}

}  // namespace

ChildProcessResult runChildProcess(const ChildProcessRequest& request) {
  checkRequest(request);
  if (request.stop.stop_requested()) throw base::CancellationError();
  ChildArguments arguments(request);
  ChildStreams streams = openChildStreams(request);
  StopEvent stopEvent(request.stop);
  std::optional<SigpipeSuppressed> sigpipeSuppressed;
  if (streams.input) sigpipeSuppressed.emplace();

  SpawnedChild child(startChild(startOf(request, arguments, streams)));
  streams.closeChildEnds();

  Ending ending = waitForExit(child, streams, stopEvent.fd(), request);
  // An ended child is reaped by `child` on the way out, unless it was abandoned.
  if (ending == Ending::timedOut) throw ProcessExecutionTimeout();
  if (ending == Ending::stopped) throw base::CancellationError();
  return resultOf(child.reap(), streams);
}

}  // namespace tessel::platform
