// tessel-launchd: `tessel-launchd daemon` runs the per-user agent supervisor; called as
// `launchctl` (a link to this program), or with any other first word, it is launchctl's face.
#include <filesystem>
#include <string>
#include <vector>

#include "standins/tessel-launchd/daemon.h"
#include "standins/tessel-launchd/launchctl_command.h"

int main(int argc, char** argv) {
  namespace launchd = tessel::standins::launchd;
  std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "";
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (name != "launchctl" && arguments == std::vector<std::string>{"daemon"}) {
    return launchd::runDaemonCommand();
  }
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return launchd::runLaunchctlProgram(arguments, self);
}
