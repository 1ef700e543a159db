#include "platform/child_start.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "platform/file_descriptor.h"
#include "platform/spawn_attributes.h"

namespace tessel::platform {
namespace {

[[noreturn]] void throwStartError(int error, const char* executable) {
  throw std::system_error(error, std::system_category(),
                          std::string("cannot start ") + executable);
}

void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::system_category(), what);
}

// ---- posix_spawn

void layOutDescriptors(SpawnFileActions& actions, const ChildStart& start) {
  posix_spawn_file_actions_t* raw = actions.get();
  if (start.standardInput >= 0) {
    check(::posix_spawn_file_actions_adddup2(raw, start.standardInput, STDIN_FILENO), "adddup2");
  }
  check(::posix_spawn_file_actions_adddup2(raw, start.standardOutput, STDOUT_FILENO), "adddup2");
  check(::posix_spawn_file_actions_adddup2(raw, start.standardError, STDERR_FILENO), "adddup2");
  if (start.workingDirectory != nullptr) {
    check(::posix_spawn_file_actions_addchdir_np(raw, start.workingDirectory), "addchdir");
  }
  // Close-on-exec guards our own descriptors; this also catches those another part of the
  // process opened without it.
  check(::posix_spawn_file_actions_addclosefrom_np(raw, STDERR_FILENO + 1), "addclosefrom");
}

// Whatever the app ignores, handles or blocks, the child starts with default signal handling
// and an empty mask, so SIGTERM can end it; and in a session of its own when asked.
void resetSignals(SpawnAttributes& attributes, bool newSession) {
  sigset_t allSignals;
  sigset_t noSignals;
  ::sigfillset(&allSignals);
  ::sigemptyset(&noSignals);
  check(::posix_spawnattr_setsigdefault(attributes.get(), &allSignals), "setsigdefault");
  check(::posix_spawnattr_setsigmask(attributes.get(), &noSignals), "setsigmask");
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (newSession) flags |= POSIX_SPAWN_SETSID;
  check(::posix_spawnattr_setflags(attributes.get(), flags), "setflags");
}

// glibc's posix_spawn waits for the exec (clone with CLONE_VFORK), so a program that cannot be
// executed comes back here as its errno instead of as a child exiting 127.
pid_t spawnChild(const ChildStart& start) {
  SpawnFileActions actions;
  layOutDescriptors(actions, start);
  SpawnAttributes attributes;
  resetSignals(attributes, start.newSession);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, start.executable, actions.get(), attributes.get(), start.argv,
                            start.envp);
  if (error != 0) throwStartError(error, start.executable);
  return pid;
}

// ---- fork and exec

// Blocks every signal in the calling thread for its lifetime, so no handler of the app runs in
// a forked child before the child has reset them.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_{};
};

[[noreturn]] void reportAndExit(int report) {
  int failure = errno;
  (void)!::write(report, &failure, sizeof failure);
  ::_exit(127);
}

// A descriptor already in place only loses its close-on-exec flag.
void moveDescriptor(int from, int to, int report) {
  int result = from == to ? ::fcntl(to, F_SETFD, 0) : ::dup2(from, to);
  if (result < 0) reportAndExit(report);
}

// Between fork and exec only async-signal-safe calls run: a failure goes back through `report`
// as its errno and the child leaves with _exit.
[[noreturn]] void execForkedChild(const ChildStart& start, pid_t parent, int report) {
  if (::prctl(PR_SET_PDEATHSIG, *start.parentDeathSignal) != 0) reportAndExit(report);
  // The parent may have gone between fork and prctl; then no signal would ever come.
  if (::getppid() != parent) ::_exit(127);
  if (start.newSession && ::setsid() < 0) reportAndExit(report);
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  if (start.standardInput >= 0) moveDescriptor(start.standardInput, STDIN_FILENO, report);
  moveDescriptor(start.standardOutput, STDOUT_FILENO, report);
  moveDescriptor(start.standardError, STDERR_FILENO, report);
  // Marked rather than closed, so `report` stays open until the exec.
  ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
  if (start.workingDirectory != nullptr && ::chdir(start.workingDirectory) != 0) {
    reportAndExit(report);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(start.executable, start.argv, start.envp);
  reportAndExit(report);
}

// The errno the child sent before it exited, or 0 once its exec closed the pipe.
int readStartFailure(int report) {
  int failure = 0;
  ssize_t count;
  do {
    count = ::read(report, &failure, sizeof failure);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

pid_t forkChild(const ChildStart& start) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) check(errno, "pipe2");
  FileDescriptor readEnd(fds[0]);
  FileDescriptor writeEnd(fds[1]);

  pid_t parent = ::getpid();
  pid_t pid;
  int forkError;
  {
    AllSignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) execForkedChild(start, parent, writeEnd.get());
    forkError = errno;
  }
  if (pid < 0) check(forkError, "fork");
  writeEnd.reset();
  if (int failure = readStartFailure(readEnd.get())) {
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
    }
    throwStartError(failure, start.executable);
  }
  return pid;
}

}  // namespace

pid_t startChild(const ChildStart& start) {
  return start.parentDeathSignal ? forkChild(start) : spawnChild(start);
}

}  // namespace tessel::platform
