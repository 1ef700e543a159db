/*
 * Turns the command line into EdgeOptions. Certificate and key are both required, and a refusal by
 * either the flag or the port step gives nullopt, never partly filled options.
 */
#include "standins/public-edge/edge_command.h"

#include "standins/common/standin_command.h"

namespace tessel::standins::edge {

std::optional<EdgeOptions> parseEdgeCommand(const std::vector<std::string>& arguments) {
  auto flags = parseFlagValues(arguments, {"--certificate", "--key", "--port"});
  if (!flags || !flags->contains("--certificate") || !flags->contains("--key")) return std::nullopt;
  auto port = portFlag(*flags);
  if (!port) return std::nullopt;
  return EdgeOptions{flags->at("--certificate"), flags->at("--key"), *port};
}

}  // namespace tessel::standins::edge
