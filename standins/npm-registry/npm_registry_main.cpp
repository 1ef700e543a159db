// The npm registry stand-in: plain HTTP on 127.0.0.1 serving the packages of a folder (its
// catalog.json and the tarballs `npm pack` made), for the coding-agent helper's tests
// (registry_server.h). Its state lives under $HOME/.tessel-standins/npm-registry: the
// announcement registry.json ({"pid", "port"}, also printed on standard output as
// "npm-registry listening on 127.0.0.1:<port>") and the request log. Knobs come from the
// stand-ins' knobs.json (registry_knobs.h). SIGTERM or SIGINT stops it (exit 0); any other
// command line than "--packages <folder> [--port <1-65535>]" gets exit 64.
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <iostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"
#include "standins/npm-registry/registry_server.h"

namespace {

using namespace tessel::standins;

constexpr int kUsageStatus = 64;
constexpr const char* kUsage = "usage: npm-registry --packages <folder> [--port <1-65535>]\n";

struct Options {
  std::filesystem::path packages;
  int port = 0;
};

std::optional<Options> parseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool sawPort = false;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return std::nullopt;
    const std::string& value = arguments[i + 1];
    if (arguments[i] == "--packages" && options.packages.empty() && !value.empty()) {
      options.packages = value;
    } else if (arguments[i] == "--port" && !sawPort) {
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), options.port);
      if (error != std::errc() || end != value.data() + value.size() || options.port < 1 || options.port > 65535) {
        return std::nullopt;
      }
      sawPort = true;
    } else {
      return std::nullopt;
    }
  }
  if (options.packages.empty()) return std::nullopt;
  return options;
}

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
  tessel::platform::writeFileAtomically(npm_registry::registryAnnouncementFile(stateFolder),
                                        tessel::base::writeJson(record) + "\n",
                                        {.mode = 0600, .syncToDisk = false, .createParents = true});
  std::cout << "npm-registry listening on 127.0.0.1:" << port << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) {
    std::cerr << "npm-registry: unsupported command line\n" << kUsage;
    return kUsageStatus;
  }
  auto stateFolder = standinStateFolder();
  if (!stateFolder) {
    std::cerr << "npm-registry: HOME must be an absolute path\n";
    return kUsageStatus;
  }
  sigset_t termination = blockTermination();
  try {
    npm_registry::RegistryServer server(options->packages, *stateFolder);
    announce(*stateFolder, server.start(options->port));
    while (::sigwaitinfo(&termination, nullptr) < 0) {
    }
    server.stop();
    std::error_code ignored;
    std::filesystem::remove(npm_registry::registryAnnouncementFile(*stateFolder), ignored);
    std::cerr << "npm-registry: stopped" << std::endl;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "npm-registry: " << error.what() << std::endl;
    return 1;
  }
}
