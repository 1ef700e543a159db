/*
 * Gives the login helper's tests their bundles, processes and clean-up. makeAppBundle installs a
 * recorder program as the app, and its copies leave JSON files beside their executable, so
 * recordsOf and waitForRecords learn of launches from disk. runHelper covers the helper itself,
 * while openerRuns and isRunning look in /proc for processes that the helper left behind.
 * ProcessReaper clears up at the end; it can collect orphaned openers only if becomeSubreaper was
 * called before they lost their parent.
 */
#include "launchers/login-helper/tests/helper_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/testing/file_checks.h"
#include "platform/plist_writer.h"
#include "platform/tool_paths.h"

extern char** environ;

namespace tessel::login_helper::testing {
namespace {

namespace fs = std::filesystem;
using base::Json;
using Clock = std::chrono::steady_clock;

using tessel::testing::readFile;

// The pids whose parent is this process.
std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  std::error_code error;
  // The error_code forms end the scan on a failure without throwing, so the result is then
  // whatever was found so far.
  for (fs::directory_iterator entries("/proc", error), end; !error && entries != end;
       entries.increment(error)) {
    std::string name = entries->path().filename().string();
    // Process folders have all-digit names; this skips entries such as "self" and lets std::stoi
    // take the name below.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(entries->path() / "stat");
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so the fields are
    // read after the last ')'.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7 1" the rest is " S 7 1", which gives state 'S' and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) children.push_back(std::stoi(name));
  }
  return children;
}

// The NUL-separated entries of a /proc file (cmdline, environ).
std::vector<std::string> entriesOf(const fs::path& file) {
  std::vector<std::string> entries;
  std::istringstream text(readFile(file));
  // The text "open\0-gj\0" yields two entries, with no empty one after the last NUL. An empty file
  // yields none, which openerRuns has to check before it reads argv[0].
  for (std::string entry; std::getline(text, entry, '\0');) entries.push_back(entry);
  return entries;
}

}  // namespace

// Output goes to files and not pipes, so an opener that inherits the descriptors and outlives the
// helper cannot keep this call waiting for an end of file.
HelperRun runHelper(const fs::path& program, const std::vector<std::string>& arguments,
                    const fs::path& scratch, std::chrono::milliseconds timeout) {
  fs::path out = scratch / "helper.out";
  fs::path err = scratch / "helper.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> texts = {program.string()};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in texts, so texts must not change or go away before
  // posix_spawn has returned.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number directly, so errno is not consulted. The file actions are
  // already destroyed here and do not leak when this throws.
  if (error != 0) throw std::system_error(error, std::generic_category(), "spawn helper");

  HelperRun run;
  auto deadline = Clock::now() + timeout;
  int status = 0;
  pid_t done = 0;
  // With WNOHANG, waitpid returns 0 while the helper still runs, so a 0 left after the loop means
  // the deadline passed.
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  } else {
    // An exit with 1 gives 1; a death by SIGKILL, signal 9, gives 137, as a shell would report it.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

// The stem "app.test" in process 4242 gives "app.test.4242". Repeated calls with one stem in the
// same process return the same text.
std::string uniqueIdentifier(const std::string& stem) {
  return stem + "." + std::to_string(::getpid());
}

void installProgram(const fs::path& program, const fs::path& destination) {
  fs::create_directories(destination.parent_path());
  // Replaces an earlier copy, and the mode set afterwards makes the result executable whatever the
  // source's mode was.
  fs::copy_file(program, destination, fs::copy_options::overwrite_existing);
  fs::permissions(destination, fs::perms(0755));
}

fs::path makeAppBundle(const fs::path& root, const std::string& name, const Json& info,
                       const fs::path& helper) {
  fs::path contents = root / name / "Contents";
  fs::create_directories(contents);
  // The temporary stream closes at the end of this statement, so the plist is fully written before
  // the bundle is used.
  std::ofstream(contents / "Info.plist") << platform::writePlistXml(info);
  if (info.contains("CFBundleExecutable")) {
    installProgram(TESSEL_LOGIN_HELPER_RECORDER_PATH,
                   contents / "MacOS" / info["CFBundleExecutable"].get<std::string>());
  }
  // The helper must be a real copy exactly three levels below the bundle: appBundleOfHelper
  // resolves symbolic links and then drops three path components, so a link would lead it out of
  // the bundle.
  installProgram(helper, contents / "Helpers" / "KestrelLoginHelper");
  return root / name;
}

std::vector<Json> recordsOf(const fs::path& executable) {
  std::vector<Json> records;
  // The dot keeps other programs out: for "Tessel", a file "Tessel.x.json" counts and "Tessel
  // Beta.x.json" does not.
  std::string prefix = executable.filename().string() + ".";
  std::error_code error;
  for (fs::directory_iterator entries(executable.parent_path(), error), end;
       !error && entries != end; entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".json")) {
      records.push_back(base::parseJson(readFile(entries->path())));
    }
  }
  // Directory order is unspecified, so sorting gives tests a stable order. Pids can wrap around,
  // so it need not be the order of the launches.
  std::sort(records.begin(), records.end(),
            [](const Json& a, const Json& b) { return a["pid"] < b["pid"]; });
  return records;
}

std::vector<Json> waitForRecords(const fs::path& executable, std::size_t count,
                                 std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Reads once before looking at the clock, so records already present are returned even with a
  // zero time-out. Callers must check the size, which may be below or above count.
  std::vector<Json> records = recordsOf(executable);
  while (records.size() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    records = recordsOf(executable);
  }
  return records;
}

void becomeSubreaper() {
  // Without this setting an orphan would go to another reaper, and childrenOfThisProcess would not
  // find it. It applies to the whole process and stays on.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    throw std::system_error(errno, std::generic_category(), "PR_SET_CHILD_SUBREAPER");
  }
}

bool isRunning(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  // In "812 (open) S 1" the state letter stands two places after the last ')'. Text without a ')'
  // or too short to hold a state counts as not running.
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool openerRuns() {
  const char* home = ::getenv("HOME");
  // Compared as a whole entry, so "HOME=/tmp/a" does not match a process with "HOME=/tmp/ab".
  // Tests with another HOME can run their openers at the same time without being counted.
  std::string ownHome = std::string("HOME=") + (home != nullptr ? home : "");
  std::string opener = platform::buildToolPaths().open;
  std::error_code error;
  for (fs::directory_iterator entries("/proc", error), end; !error && entries != end;
       entries.increment(error)) {
    std::string name = entries->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::vector<std::string> argv = entriesOf(entries->path() / "cmdline");
    if (argv.empty() || argv[0] != opener || !isRunning(std::stoi(name))) continue;
    std::vector<std::string> environment = entriesOf(entries->path() / "environ");
    if (std::find(environment.begin(), environment.end(), ownHome) != environment.end()) {
      return true;
    }
  }
  return false;
}

// Blocks until this process has no children left. It collects any child, not just adopted ones, so
// no other code may still need a child's exit status by then.
ProcessReaper::~ProcessReaper() {
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  // Orphans handed to this process (an opener that ended by itself) are reaped here too; one
  // still running after the grace period is stopped by its pid.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::vector<pid_t> children = childrenOfThisProcess();
    if (children.empty()) return;
    // Past the deadline each round kills what remains, and the next round's waitpid collects it.
    // Children that turn up late, such as orphans of a killed process, are caught the same way.
    if (Clock::now() >= deadline) {
      for (pid_t child : children) ::kill(child, SIGKILL);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tessel::login_helper::testing
