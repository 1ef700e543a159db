/*
 * Turns the release server's flags into ReleaseOptions, with the flag splitting and the port left
 * to the shared helpers.
 */
#include "standins/release-server/release_command.h"

#include "standins/common/standin_command.h"

namespace tessel::standins::release {

std::optional<ReleaseOptions> parseReleaseCommand(const std::vector<std::string>& arguments) {
  auto flags = parseFlagValues(arguments, {"--certificate", "--key", "--root", "--port"});
  // All three are checked here because at() below would throw for an absent flag.
  if (!flags || !flags->contains("--certificate") || !flags->contains("--key") || !flags->contains("--root")) {
    return std::nullopt;
  }
  auto port = portFlag(*flags);
  if (!port) return std::nullopt;
  return ReleaseOptions{flags->at("--certificate"), flags->at("--key"), flags->at("--root"), *port};
}

}  // namespace tessel::standins::release
