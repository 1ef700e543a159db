#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/code_signing.h"
#include "platform/file_descriptor.h"
#include "standins/common/standin_state.h"
#include "standins/platform-tools/call_knobs.h"
#include "standins/platform-tools/tool_commands.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using platform::FileDescriptor;

// The variables a started app takes from open's own environment; everything else it gets
// only through --env.
constexpr const char* kPassedVariables[] = {"HOME",    "USER",            "LOGNAME",        "PATH",
                                            "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"};

struct OpenRequest {
  std::map<std::string, std::string> environment;
  std::string bundle;
  std::vector<std::string> arguments;
};

void addEnvironmentPair(OpenRequest& request, const std::string& pair) {
  std::size_t equals = pair.find('=');
  if (equals == 0 || equals == std::string::npos) throw UsageError("--env takes NAME=VALUE");
  request.environment[pair.substr(0, equals)] = pair.substr(equals + 1);
}

bool isFlagCluster(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-' &&
         arg.find_first_not_of("gnj", 1) == std::string::npos;
}

OpenRequest parseRequest(const std::vector<std::string>& argv) {
  OpenRequest request;
  std::size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--env") {
      if (i + 1 >= argv.size()) throw UsageError("--env takes NAME=VALUE");
      addEnvironmentPair(request, argv[++i]);
    } else if (arg.starts_with("--env=")) {
      addEnvironmentPair(request, arg.substr(6));
    } else if (isFlagCluster(arg)) {
      // -g (background), -n (new instance) and -j (hidden) are how every launch here runs.
    } else if (arg.starts_with("-")) {
      throw UsageError("unexpected argument " + arg);
    } else {
      request.bundle = arg;
      ++i;
      break;
    }
  }
  if (request.bundle.empty()) throw UsageError("no application bundle given");
  if (i < argv.size()) {
    if (argv[i] != "--args") throw UsageError("unexpected argument " + argv[i]);
    request.arguments.assign(argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end());
  }
  return request;
}

// Everything the child needs, made before the fork: after it only async-signal-safe calls run.
struct Launch {
  std::string executable;
  std::vector<std::string> argv;
  std::vector<std::string> environment;
  std::vector<char*> argvPointers;
  std::vector<char*> environmentPointers;
};

Launch prepareLaunch(const OpenRequest& request, const fs::path& executable) {
  Launch launch;
  launch.executable = executable.string();
  launch.argv.push_back(launch.executable);
  launch.argv.insert(launch.argv.end(), request.arguments.begin(), request.arguments.end());
  std::map<std::string, std::string> environment;
  for (const char* name : kPassedVariables) {
    if (const char* value = ::getenv(name)) environment[name] = value;
  }
  for (const auto& [name, value] : request.environment) environment[name] = value;
  for (const auto& [name, value] : environment) launch.environment.push_back(name + "=" + value);
  for (std::string& arg : launch.argv) launch.argvPointers.push_back(arg.data());
  launch.argvPointers.push_back(nullptr);
  for (std::string& pair : launch.environment) launch.environmentPointers.push_back(pair.data());
  launch.environmentPointers.push_back(nullptr);
  return launch;
}

// Descriptors 0 to 2 must be taken before the pipe is made, so that the pipe never lands on
// one of them and gets replaced by /dev/null in the child.
void occupyStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", O_RDWR);
  }
}

void closeAllBut(int keep, int limit) {
  bool below = keep == 3 || ::close_range(3, static_cast<unsigned>(keep - 1), 0) == 0;
  if (below && ::close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0) return;
  for (int fd = 3; fd < limit; ++fd) {
    if (fd != keep) ::close(fd);
  }
}

[[noreturn]] void runChild(const Launch& launch, int devNull, int errorPipe, int descriptorLimit) {
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction standard{};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
  if (::setsid() < 0 || ::dup2(devNull, 0) < 0 || ::dup2(devNull, 1) < 0 ||
      ::dup2(devNull, 2) < 0 || ::chdir("/") != 0) {
    int error = errno;
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
  }
  closeAllBut(errorPipe, descriptorLimit);
  ::execve(launch.executable.c_str(), launch.argvPointers.data(),
           launch.environmentPointers.data());
  int error = errno;
  (void)!::write(errorPipe, &error, sizeof error);
  ::_exit(127);
}

// Starts the program detached and returns its pid once exec has succeeded; throws
// std::system_error with exec's errno otherwise.
pid_t launchDetached(const Launch& launch) {
  occupyStandardDescriptors();
  FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) throw std::system_error(errno, std::generic_category(), "open /dev/null");
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  int descriptorLimit = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536
                            ? 65536
                            : static_cast<int>(limit.rlim_cur);
  pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) runChild(launch, devNull.get(), writeEnd.get(), descriptorLimit);
  writeEnd.reset();
  int error = 0;
  ssize_t got;
  do {
    got = ::read(readEnd.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return pid;
  // The child wrote its errno and exits at once; reap it.
  ::waitpid(pid, nullptr, 0);
  throw std::system_error(got == sizeof error ? error : EIO, std::generic_category(),
                          "cannot run " + launch.executable);
}

}  // namespace

int runOpen(const std::vector<std::string>& argv) {
  OpenRequest request = parseRequest(argv);
  CallKnobs knobs = callKnobs("open", "launch");
  // A call that a knob holds up or ends is logged first: it never gets to log a pid.
  if (knobs.hang || knobs.exitStatus) recordCall("open", argv, {{"knobs", true}});
  if (auto status = applyCallKnobs(knobs, "open")) return *status;
  fs::path bundle = fs::absolute(request.bundle).lexically_normal();
  try {
    if (!platform::isBundlePath(bundle)) {
      throw std::runtime_error("The application " + request.bundle + " cannot be opened");
    }
    Launch launch = prepareLaunch(request, platform::bundleMainExecutable(bundle));
    pid_t pid = launchDetached(launch);
    recordCall("open", argv, {{"launched_pid", pid}, {"executable", launch.executable}});
    // Knob "kill_parent": the caller dies once the app runs, as a caller killed mid-launch would.
    if (base::boolMember(knobsFor("open"), "kill_parent").value_or(false)) ::kill(::getppid(), SIGKILL);
    return 0;
  } catch (const std::exception& error) {
    recordCall("open", argv, {{"error", error.what()}});
    std::cerr << "open: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace tessel::standins
