#include "standins/common/standin_serving.h"

#include <signal.h>

#include <iostream>

#include "standins/common/standin_announcement.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

// Blocks the termination signals in every thread to come; they are taken with sigwaitinfo.
sigset_t blockTermination() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  return set;
}

}  // namespace

int refuseCommandLine(std::string_view name, std::string_view usage) {
  std::cerr << name << ": unsupported command line\n" << usage;
  return kStandinUsageStatus;
}

int serveUntilTerminated(std::string_view name, const AnnouncementPlace& announcement,
                         const std::function<StartedServer(const std::filesystem::path& stateFolder)>& start) {
  auto stateFolder = standinStateFolder();
  if (!stateFolder) {
    std::cerr << name << ": HOME must be an absolute path\n";
    return kStandinUsageStatus;
  }
  // This must come before `start`: new threads inherit the signal mask, and one created earlier
  // could still take SIGTERM with its default action, ending the process without the cleanup
  // below.
  sigset_t termination = blockTermination();
  try {
    StartedServer server = start(*stateFolder);
    writeAnnouncement(announcement(*stateFolder), server.port);
    std::cout << name << " listening on 127.0.0.1:" << server.port << std::endl;
    // sigwaitinfo also returns -1 when a handler for some other signal interrupts it, so the wait
    // is simply repeated.
    while (::sigwaitinfo(&termination, nullptr) < 0) {
    }
    server.stop();
    std::error_code ignored;
    // The error_code overload does not throw on a failed removal, so a stop that went well still
    // returns 0.
    std::filesystem::remove(announcement(*stateFolder), ignored);
    std::cerr << name << ": stopped" << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << name << ": " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace tessel::standins
