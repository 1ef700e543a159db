// The public edge stand-in: HTTPS on 127.0.0.1 for made-up public host names, in front of the
// stand-in Tunnels that register with it. It answers 530 for a host whose Tunnel is not
// registered (or whose registered process is gone) and otherwise forwards to the Core behind
// the Tunnel (edge_server.h). Its state lives under $HOME/.tessel-standins/public-edge: the
// announcement edge.json ({"pid", "port"}, also printed on standard output as
// "public-edge listening on 127.0.0.1:<port>"), the Tunnels' registrations and the request log.
// SIGTERM or SIGINT stops it (exit 0); any other command line gets exit 64.
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"
#include "standins/public-edge/edge_command.h"
#include "standins/public-edge/edge_server.h"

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
  tessel::platform::writeFileAtomically(edge::edgeAnnouncementFile(stateFolder),
                                        tessel::base::writeJson(record) + "\n",
                                        {.mode = 0600, .syncToDisk = false, .createParents = true});
  std::cout << "public-edge listening on 127.0.0.1:" << port << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  auto options = edge::parseEdgeCommand(arguments);
  if (!options) {
    std::cerr << "public-edge: unsupported command line\n" << edge::kPublicEdgeUsage;
    return kUsageStatus;
  }
  auto stateFolder = standinStateFolder();
  if (!stateFolder) {
    std::cerr << "public-edge: HOME must be an absolute path\n";
    return kUsageStatus;
  }
  sigset_t termination = blockTermination();
  try {
    edge::EdgeServer server(*options, *stateFolder);
    announce(*stateFolder, server.start());
    while (::sigwaitinfo(&termination, nullptr) < 0) {
    }
    server.stop();
    std::error_code ignored;
    std::filesystem::remove(edge::edgeAnnouncementFile(*stateFolder), ignored);
    std::cerr << "public-edge: stopped" << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "public-edge: " << error.what() << std::endl;
    return 1;
  }
}
