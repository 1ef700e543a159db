#include "internal/updatestaging/detached_start.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <system_error>

#include "platform/file_descriptor.h"

extern char** environ;

namespace tessel::updatestaging {

namespace {

// What the pipe carries back: the program's pid from the intermediate child, then an errno
// from whichever step failed. An exec that succeeds closes the pipe without a word.
struct Report {
  pid_t pid = 0;
  int failure = 0;
};

[[noreturn]] void failTo(int report, int failure) {
  Report message{0, failure};
  (void)!::write(report, &message, sizeof message);
  ::_exit(127);
}

// Between fork and exec only async-signal-safe calls run.
[[noreturn]] void execProgram(const char* program, char* const* argv, int report) {
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  int null = ::open("/dev/null", O_RDWR);
  if (null < 0) failTo(report, errno);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::dup2(null, stream) < 0) failTo(report, errno);
  }
  if (null > STDERR_FILENO) ::close(null);
  // Marked rather than closed, so `report` stays open until the exec closes it.
  if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) failTo(report, errno);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, environ);
  failTo(report, errno);
}

// The intermediate child: a new session, then the program's own fork; it tells the pid and
// leaves, so the program is handed to the system's reaper.
[[noreturn]] void startIntermediate(const char* program, char* const* argv, int report) {
  if (::setsid() < 0) failTo(report, errno);
  pid_t pid = ::fork();
  if (pid < 0) failTo(report, errno);
  if (pid == 0) execProgram(program, argv, report);
  Report message{pid, 0};
  (void)!::write(report, &message, sizeof message);
  ::_exit(0);
}

// Reads one report; false at the end of the pipe.
bool readReport(int fd, Report& report) {
  ssize_t count;
  do {
    count = ::read(fd, &report, sizeof report);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof report);
}

}  // namespace

pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  if (!program.is_absolute()) {
    throw std::system_error(EINVAL, std::system_category(), "detached program path must be absolute");
  }
  std::string path = program.string();
  std::vector<std::string> words{path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::system_category(), "pipe2");
  platform::FileDescriptor readEnd(fds[0]);
  platform::FileDescriptor writeEnd(fds[1]);

  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t intermediate = ::fork();
  if (intermediate == 0) startIntermediate(path.c_str(), argv.data(), writeEnd.get());
  int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (intermediate < 0) throw std::system_error(forkError, std::system_category(), "fork");
  writeEnd.reset();

  Report started;
  Report failed;
  bool told = readReport(readEnd.get(), started);
  bool failedToo = told && started.failure == 0 && readReport(readEnd.get(), failed);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  int failure = !told ? ECHILD : started.failure != 0 ? started.failure : failedToo ? failed.failure : 0;
  if (failure != 0) throw std::system_error(failure, std::system_category(), "cannot start " + path);
  return started.pid;
}

}  // namespace tessel::updatestaging
