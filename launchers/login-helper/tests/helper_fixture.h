#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"

namespace tessel::login_helper::testing {

// What one run of a helper program left behind.
struct HelperRun {
  // The exit status; -1 when the run was killed at its time-out.
  int status = -1;
  std::string out;
  std::string err;
  bool operator==(const HelperRun&) const = default;
};

// Runs `program` with `arguments` and this process's environment, stdin on /dev/null and its
// output in files under `scratch`; waits for the program itself only (not what it started),
// killing it after `timeout`.
HelperRun runHelper(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments,
                    const std::filesystem::path& scratch,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// `stem` followed by "." and this test process's pid: an identifier no test running beside this
// one uses, since the helper's running-app check sees every process of this user.
std::string uniqueIdentifier(const std::string& stem);

// Lays out "<root>/<name>" with Contents/Info.plist holding `info`, the recorder program at
// Contents/MacOS/<CFBundleExecutable> (when `info` names one) and a copy of `helper` at
// Contents/Helpers/KestrelLoginHelper. Returns the bundle folder.
std::filesystem::path makeAppBundle(const std::filesystem::path& root, const std::string& name,
                                    const base::Json& info, const std::filesystem::path& helper);

// Copies `program` to `destination` as an executable.
void installProgram(const std::filesystem::path& program,
                    const std::filesystem::path& destination);

// The records written so far by recorder copies at `executable`, in pid order.
std::vector<base::Json> recordsOf(const std::filesystem::path& executable);

// The records at `executable` once there are at least `count`, or what there is at `timeout`.
std::vector<base::Json> waitForRecords(
    const std::filesystem::path& executable, std::size_t count,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Makes this test process the reaper of orphaned descendants (an opener whose helper has
// exited), so they can be stopped by pid and waited for.
void becomeSubreaper();

// True while `pid` runs (exists and is not a zombie).
bool isRunning(pid_t pid);

// True while a process with this test's HOME runs the build's open (argv[0] is its path): an
// opener a helper started is still on its way, and its call may not be logged yet.
bool openerRuns();

// Kills the processes it was given by pid and waits for each when it goes away; then reaps
// any other descendant that has already exited.
class ProcessReaper {
 public:
  ProcessReaper() = default;
  ~ProcessReaper();
  ProcessReaper(const ProcessReaper&) = delete;
  ProcessReaper& operator=(const ProcessReaper&) = delete;
  // Takes `pid` to stop later.
  void adopt(pid_t pid) { pids_.push_back(pid); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace tessel::login_helper::testing
