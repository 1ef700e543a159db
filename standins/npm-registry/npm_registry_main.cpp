// The npm registry stand-in: plain HTTP on 127.0.0.1 serving the packages of a folder (its
// catalog.json and the tarballs `npm pack` made), for the coding-agent helper's tests
// (registry_server.h). Its state lives under $HOME/.tessel-standins/npm-registry: the
// announcement registry.json ({"pid", "port"}, also printed on standard output as
// "npm-registry listening on 127.0.0.1:<port>") and the request log. Knobs come from the
// stand-ins' knobs.json (registry_knobs.h). SIGTERM or SIGINT stops it (exit 0); any other
// command line than "--packages <folder> [--port <1-65535>]" gets exit 64.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standins/common/standin_command.h"
#include "standins/common/standin_serving.h"
#include "standins/npm-registry/registry_server.h"

namespace {

using namespace tessel::standins;

constexpr std::string_view kProgram = "npm-registry";

constexpr const char* kUsage = "usage: npm-registry --packages <folder> [--port <1-65535>]\n";

struct Options {
  std::filesystem::path packages;
  int port = 0;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
  auto flags = parseFlagValues(arguments, {"--packages", "--port"});
  if (!flags || !flags->contains("--packages")) return std::nullopt;
  auto port = portFlag(*flags);
  if (!port) return std::nullopt;
  return Options{flags->at("--packages"), *port};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return refuseCommandLine(kProgram, kUsage);
  return serveUntilTerminated(
      kProgram, npm_registry::registryAnnouncementFile, [&](const std::filesystem::path& stateFolder) {
        auto server = std::make_shared<npm_registry::RegistryServer>(options->packages, stateFolder);
        return StartedServer{server->start(options->port), [server] { server->stop(); }};
      });
}
