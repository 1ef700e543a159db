#include "standins/kestrel/testing/standin_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/file_descriptor.h"
#include "standins/common/standin_state.h"
#include "standins/common/testing/sanitizer_reports.h"

namespace tessel::standins::testing {
namespace {

using namespace std::chrono_literals;

// The result points into the strings' own buffers, so `texts` must outlive it unchanged. execve
// finds the end of the array by the closing nullptr.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The HOME `environment` names, when it is an absolute path.
std::optional<std::filesystem::path> homeOf(const std::map<std::string, std::string>& environment) {
  auto home = environment.find("HOME");
  if (home == environment.end() || !std::filesystem::path(home->second).is_absolute()) return std::nullopt;
  return home->second;
}

// Field 3 (state) and field 4 (parent) of /proc/<pid>/stat; none when it cannot be read (a
// process that ends between the open and the read fails the read with ESRCH).
std::optional<std::pair<char, pid_t>> stateAndParent(pid_t pid) {
  auto stat = readStateFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  const std::string& text = *stat;
  // The program name in field 2 stands in parentheses and may itself contain spaces or ')', so the
  // fields are read from after the last ')': "7 (a) b) S 1" gives state S and parent 1.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return std::make_pair(state, parent);
}

}  // namespace

StandinProcess::StandinProcess(const std::filesystem::path& executable,
                               const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment,
                               const std::filesystem::path& log)
    : log_(log), home_(homeOf(environment)) {
  std::vector<std::string> argv{executable.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  // The sanitizer options are laid over this copy, so they win over entries of the same name that
  // the test passed.
  auto variables = environment;
  if (home_) {
    for (auto& [name, value] : tessel::testing::sanitizerOptionsFor(*home_)) variables[name] = value;
  }
  std::vector<std::string> envp;
  for (const auto& [key, value] : variables) envp.push_back(key + "=" + value);
  // Strings and pointer arrays are built before the fork: in the child of a threaded process an
  // allocation could wait forever on a lock that another thread held.
  std::vector<char*> argvPointers = pointers(argv);
  std::vector<char*> envpPointers = pointers(envp);
  // O_APPEND keeps what an earlier process wrote to the same log. O_CLOEXEC closes these two
  // descriptors at execve, while the dup2 copies stay open as the child's standard streams.
  platform::FileDescriptor output(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  platform::FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!output || !input) throw std::system_error(errno, std::generic_category(), "open " + log.string());
  pid_t test = ::getpid();
  pid_ = ::fork();
  // A constructor that throws runs no destructor, so the -1 in pid_ does not reach kill, where it
  // would address all processes the test may signal.
  if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The test may have ended between fork and prctl; then nobody would send the signal.
    if (::getppid() != test) ::_exit(127);
    ::dup2(input.get(), STDIN_FILENO);
    ::dup2(output.get(), STDOUT_FILENO);
    ::dup2(output.get(), STDERR_FILENO);
    // The signal mask survives execve. Without the reset, a SIGTERM blocked in the test's thread
    // would stay pending in the program and stop would have to wait out its grace.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0].c_str(), argvPointers.data(), envpPointers.data());
    ::_exit(127);
  }
}

StandinProcess::~StandinProcess() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    waitForExit(10s);
  }
}

void StandinProcess::signal(int signal) {
  if (running()) ::kill(pid_, signal);
}

// Polls with WNOHANG and looks at the clock after waitpid, so even a zero timeout asks once. The
// result is the raw wait status: exit code 3 comes back as 768, and a death by SIGKILL as 9 when
// no core was dumped.
std::optional<int> StandinProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped == pid_) {
      // Stored before the report check, so later calls return at the top and do not report the
      // same findings again.
      status_ = status;
      if (home_) tessel::testing::expectNoSanitizerReports(*home_);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

// For a process already reaped, both signals are skipped and the stored status is returned. The
// answer is -1 when even SIGKILL has not led to a reaping within 10 seconds.
int StandinProcess::stop(std::chrono::milliseconds grace) {
  signal(SIGTERM);
  if (auto status = waitForExit(grace)) return *status;
  signal(SIGKILL);
  return waitForExit(10s).value_or(-1);
}

std::string StandinProcess::log() const {
  std::ifstream in(log_, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<pid_t> childProcesses(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  // With the error code given, a /proc that cannot be opened yields the end iterator, and so an
  // empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    auto info = stateAndParent(pid);
    if (info && info->second == parent && info->first != 'Z') children.push_back(pid);
  }
  return children;
}

bool processAlive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  // Signal 0 also succeeds for a zombie, so the state from /proc has to decide.
  auto info = stateAndParent(pid);
  return info && info->first != 'Z' && info->first != 'X';
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds timeout) {
  return eventually([pid] { return !processAlive(pid); }, timeout);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    // Asks once more after the deadline, so a thread that was held up between the two checks does
    // not miss a condition that has come true meanwhile.
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace tessel::standins::testing
