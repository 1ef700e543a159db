#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::standins {

// What a cloudflared command line asks for.
enum class CloudflaredMode {
  // "--version" or "version": print the version and exit.
  version,
  // "tunnel [--no-autoupdate] --url <target>": a quick tunnel to the target.
  quickTunnel,
  // "tunnel [--no-autoupdate] run": the named tunnel whose token is in TUNNEL_TOKEN.
  namedTunnel,
};

// One parsed cloudflared command line.
struct CloudflaredCommand {
  CloudflaredMode mode = CloudflaredMode::version;
  // The local origin a quick tunnel forwards to; empty for the other modes.
  std::string target;

  bool operator==(const CloudflaredCommand&) const = default;
};

// The command that `arguments` (argv without argv[0]) spell; none for any other vector. A token
// is never taken from the command line, so argv never holds a secret.
std::optional<CloudflaredCommand> parseCloudflaredCommand(const std::vector<std::string>& arguments);

// The text printed with exit status 64 for a command line that parseCloudflaredCommand refuses.
std::string cloudflaredUsage();

// The lines a quick tunnel prints once the service has given it `address`, each ending in LF.
std::string quickTunnelBanner(std::string_view address);

// A fresh quick-tunnel address: "https://standin-<12 hex digits>" and the service's host suffix.
std::string newQuickTunnelAddress();

}  // namespace tessel::standins
