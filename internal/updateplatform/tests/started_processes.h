#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessel::updateplatform::scripted {

// Programs a test starts directly, each leading its own process group; whatever is left of
// them and their children is killed and reaped when the value goes away.
class StartedProcesses {
 public:
  StartedProcesses() = default;
  StartedProcesses(const StartedProcesses&) = delete;
  StartedProcesses& operator=(const StartedProcesses&) = delete;
  ~StartedProcesses() {
    for (pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Starts `program` with `arguments`, SIGTERM ignored when asked (the disposition survives the
  // exec), and gives it a tenth of a second to get going.
  pid_t start(const std::string& program, std::vector<std::string> arguments, bool ignoreTerm = false) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    pids_.push_back(pid);
    ::usleep(100000);
    return pid;
  }

  // Kills `pid` and reaps it now, so that it no longer exists.
  void end(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end());
  }

  // Takes `pid` out of the group's care: the test has reaped it itself.
  void forget(pid_t pid) { pids_.erase(std::remove(pids_.begin(), pids_.end(), pid), pids_.end()); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace tessel::updateplatform::scripted
