#include "standins/cloudflared/cloudflared_command.h"

#include "base/text.h"
#include "base/uuid.h"
#include "config/quick_tunnel_host.h"
#include "config/service/environment_keys.h"

namespace tessel::standins {

std::string cloudflaredUsage() {
  return "usage: cloudflared --version\n"
         "       cloudflared tunnel [--no-autoupdate] --url <http://host:port>\n"
         "       cloudflared tunnel [--no-autoupdate] run   (token in " +
         std::string(config::kTunnelTokenKey) + ")\n";
}

std::optional<CloudflaredCommand> parseCloudflaredCommand(const std::vector<std::string>& arguments) {
  if (arguments.size() == 1 && (arguments[0] == "--version" || arguments[0] == "version")) {
    return CloudflaredCommand{CloudflaredMode::version, ""};
  }
  if (arguments.empty() || arguments[0] != "tunnel") return std::nullopt;
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // Drops one flag at most; a repeated one stays in front and matches neither form below.
  if (!rest.empty() && rest[0] == "--no-autoupdate") rest.erase(rest.begin());
  if (rest.size() == 2 && rest[0] == "--url" && !rest[1].empty()) {
    return CloudflaredCommand{CloudflaredMode::quickTunnel, rest[1]};
  }
  if (rest.size() == 1 && rest[0] == "run") return CloudflaredCommand{CloudflaredMode::namedTunnel, ""};
  return std::nullopt;
}

std::string quickTunnelBanner(std::string_view address) {
  std::string rule = "INF +" + std::string(92, '-') + "+\n";
  std::string addressLine = "INF |  " + std::string(address);
  // Lines up the right-hand bar with the rule: 5 + 92 + 1 = 98 characters there, 97 + 1 here. An
  // address over 90 characters is not cut and pushes the bar out.
  if (addressLine.size() < 97) addressLine.append(97 - addressLine.size(), ' ');
  return rule +
         "INF |  Your quick Tunnel has been created! Visit it at (it may take some time to be "
         "reachable):  |\n" +
         addressLine + "|\n" + rule;
}

std::string newQuickTunnelAddress() {
  std::string hex;
  for (char c : base::asciiLowercased(base::makeUuid())) {
    if (c != '-') hex.push_back(c);
  }
  // The 12 digits are the UUID's first two groups, 8 + 4, joined without their dash.
  return "https://standin-" + hex.substr(0, 12) + std::string(config::kQuickTunnelHostSuffix);
}

}  // namespace tessel::standins
