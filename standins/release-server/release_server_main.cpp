// The release server stand-in: HTTPS on 127.0.0.1 serving the files of --root, with faults per
// path scripted by the "release-server" member of the stand-ins' knobs.json (release_knobs.h).
// Its state lives under $HOME/.tessel-standins: the announcement release-server.json ({"pid",
// "port"}, also printed on standard output as "release-server listening on 127.0.0.1:<port>")
// and the request log. SIGTERM or SIGINT stops it (exit 0); any other command line gets exit 64.
#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "standins/common/standin_serving.h"
#include "standins/release-server/release_command.h"
#include "standins/release-server/release_server.h"

using namespace tessel::standins;

constexpr std::string_view kProgram = "release-server";

int main(int argc, char** argv) {
  auto options = release::parseReleaseCommand(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return refuseCommandLine(kProgram, release::kReleaseServerUsage);
  // A client that goes away mid-answer must not end the server.
  ::signal(SIGPIPE, SIG_IGN);
  return serveUntilTerminated(kProgram, release::releaseAnnouncementFile,
                              [&](const std::filesystem::path& stateFolder) {
                                auto server = std::make_shared<release::ReleaseServer>(*options, stateFolder);
                                return StartedServer{server->start(), [server] { server->stop(); }};
                              });
}
