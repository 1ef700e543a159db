// The public edge stand-in: HTTPS on 127.0.0.1 for made-up public host names, in front of the
// stand-in Tunnels that register with it. It answers 530 for a host whose Tunnel is not
// registered (or whose registered process is gone) and otherwise forwards to the Core behind
// the Tunnel (edge_server.h). Its state lives under $HOME/.tessel-standins/public-edge: the
// announcement edge.json ({"pid", "port"}, also printed on standard output as
// "public-edge listening on 127.0.0.1:<port>"), the Tunnels' registrations and the request log.
// SIGTERM or SIGINT stops it (exit 0); any other command line gets exit 64.
#include <memory>
#include <string>
#include <vector>

#include "standins/common/standin_serving.h"
#include "standins/public-edge/edge_command.h"
#include "standins/public-edge/edge_server.h"

using namespace tessel::standins;

constexpr std::string_view kProgram = "public-edge";

int main(int argc, char** argv) {
  auto options = edge::parseEdgeCommand(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return refuseCommandLine(kProgram, edge::kPublicEdgeUsage);
  return serveUntilTerminated(kProgram, edge::edgeAnnouncementFile, [&](const std::filesystem::path& stateFolder) {
    auto server = std::make_shared<edge::EdgeServer>(*options, stateFolder);
    return StartedServer{server->start(), [server] { server->stop(); }};
  });
}
