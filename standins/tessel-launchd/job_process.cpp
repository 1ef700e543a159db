/*
 * Opens a job's output files and starts its process. startJobProcess prepares whatever needs
 * memory, forks, and then reads a pipe whose ends close on exec: end of file tells it that execve
 * succeeded, an errno in the pipe that it failed. The caller opens the outputs first, for instance
 * with openJobOutput, and still owns those descriptors afterwards.
 */
#include "standins/tessel-launchd/job_process.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace tessel::standins::launchd {
namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
  throw std::system_error(error, std::system_category(), what);
}

// The pointers lead into `texts`, which must stay alive and unchanged until execve has used them.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Between fork and exec only system calls run: the child reports a failure through the pipe
// and leaves with _exit.
[[noreturn]] void becomeJob(pid_t daemon, int statusPipe, int input, int output, int error,
                            const char* program, char* const* argv, char* const* envp) {
  ::setsid();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The daemon may have died between fork and prctl; then nobody would send the signal.
  if (::getppid() != daemon) ::_exit(127);
  // exec resets handlers but leaves ignored signals ignored and blocked ones blocked, so both are
  // undone here. SIGKILL and SIGSTOP cannot be changed; those calls just fail.
  for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::dup2(input, STDIN_FILENO);
  ::dup2(output, STDOUT_FILENO);
  ::dup2(error, STDERR_FILENO);
  ::chdir("/");
  ::umask(022);
  // Whatever the daemon opened without close-on-exec stays out of the job.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(program, argv, envp);
  // Reached only when execve failed. The pipe is still open because close_range merely marked the
  // descriptors to close on exec.
  int failure = errno;
  (void)!::write(statusPipe, &failure, sizeof failure);
  ::_exit(127);
}

// A complete int is the child's errno, such as ENOENT for a missing program; end of file gives a
// count of 0 and so the result 0, for success.
int readExecFailure(int statusPipe) {
  int failure = 0;
  ssize_t count;
  do {
    count = ::read(statusPipe, &failure, sizeof failure);
  } while (count < 0 && errno == EINTR);
  return count == static_cast<ssize_t>(sizeof failure) ? failure : 0;
}

}  // namespace

platform::FileDescriptor openJobOutput(const std::optional<std::filesystem::path>& path) {
  if (!path) {
    platform::FileDescriptor null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!null) throwErrno(errno, "open /dev/null");
    return null;
  }
  std::filesystem::path folder = path->parent_path();
  std::error_code error;
  if (!folder.empty() && !std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  platform::FileDescriptor file(
      ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file) throwErrno(errno, "open " + path->string());
  return file;
}

// The parent-death signal is tied to the thread that forks, so the calling thread must live as
// long as the daemon.
pid_t startJobProcess(const JobLaunch& launch, int standardOutput, int standardError) {
  std::vector<std::string> argv = launch.arguments;
  if (argv.empty()) argv.push_back(launch.program.string());
  std::vector<std::string> envp;
  for (const auto& [name, value] : launch.environment) envp.push_back(name + "=" + value);
  std::vector<char*> argvPointers = nullTerminated(argv);
  std::vector<char*> envpPointers = nullTerminated(envp);

  platform::FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!input) throwErrno(errno, "open /dev/null");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe2");
  platform::FileDescriptor readEnd(fds[0]);
  platform::FileDescriptor writeEnd(fds[1]);

  pid_t daemon = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throwErrno(errno, "fork");
  if (pid == 0) {
    becomeJob(daemon, writeEnd.get(), input.get(), standardOutput, standardError,
              launch.program.c_str(), argvPointers.data(), envpPointers.data());
  }
  // If the parent kept its write end, the read below would wait after a successful exec for an end
  // of file that never comes.
  writeEnd.reset();
  if (int failure = readExecFailure(readEnd.get())) {
    ::waitpid(pid, nullptr, 0);
    throwErrno(failure, "cannot execute " + launch.program.string());
  }
  return pid;
}

}  // namespace tessel::standins::launchd
