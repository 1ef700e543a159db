// The release server stand-in: HTTPS on 127.0.0.1 serving the files of --root, with faults per
// path scripted by the "release-server" member of the stand-ins' knobs.json (release_knobs.h).
// Its state lives under $HOME/.tessel-standins: the announcement release-server.json ({"pid",
// "port"}, also printed on standard output as "release-server listening on 127.0.0.1:<port>")
// and the request log. SIGTERM or SIGINT stops it (exit 0); any other command line gets exit 64.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"
#include "standins/release-server/release_command.h"
#include "standins/release-server/release_server.h"

namespace {

using namespace tessel::standins;

constexpr int kUsageStatus = 64;

// Blocks the termination signals in every thread to come; they are taken with sigwaitinfo.
sigset_t blockTermination() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  return set;
}

void announce(const std::filesystem::path& stateFolder, int port) {
  tessel::base::Json record = {{"pid", static_cast<long long>(::getpid())}, {"port", port}};
  tessel::platform::writeFileAtomically(release::releaseAnnouncementFile(stateFolder),
                                        tessel::base::writeJson(record) + "\n",
                                        {.mode = 0600, .syncToDisk = false, .createParents = true});
  std::cout << "release-server listening on 127.0.0.1:" << port << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = release::parseReleaseCommand(arguments);
  if (!options) {
    std::cerr << "release-server: unsupported command line\n" << release::kReleaseServerUsage;
    return kUsageStatus;
  }
  auto stateFolder = standinStateFolder();
  if (!stateFolder) {
    std::cerr << "release-server: HOME must be an absolute path\n";
    return kUsageStatus;
  }
  // A client that goes away mid-answer must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t termination = blockTermination();
  try {
    release::ReleaseServer server(*options, *stateFolder);
    announce(*stateFolder, server.start());
    while (::sigwaitinfo(&termination, nullptr) < 0) {
    }
    server.stop();
    std::error_code ignored;
    std::filesystem::remove(release::releaseAnnouncementFile(*stateFolder), ignored);
    std::cerr << "release-server: stopped" << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "release-server: " << error.what() << std::endl;
    return 1;
  }
}
