#include "bundle/agent_definitions.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "config/agent_labels.h"

namespace tessel::bundle {
namespace {

// The Core and Tunnel agents run the launcher, which checks the Core's signature and becomes it.
constexpr std::string_view kLauncherProgram = "Contents/Helpers/TesselServiceLauncher";
constexpr std::string_view kLauncherName = "TesselServiceLauncher";
constexpr std::string_view kLoginHelperProgram = "Contents/Helpers/KestrelLoginHelper";

// launchd reads ThrottleInterval as a whole number of seconds; a fraction stays a real for a
// supervisor that honours it.
base::Json seconds(double value) {
  if (value == std::floor(value) && std::abs(value) < 1e15) return static_cast<std::int64_t>(value);
  return value;
}

AgentDefinition keptAliveAgent(std::string label, std::string_view firstWord,
                               std::string_view secondWord, double throttleInterval) {
  base::Json dictionary = {
      {"Label", label},
      {"BundleProgram", std::string(kLauncherProgram)},
      {"ProgramArguments",
       {std::string(kLauncherName), std::string(firstWord), std::string(secondWord)}},
      {"RunAtLoad", true},
      {"KeepAlive", true},
      {"ExitTimeOut", kAgentExitTimeOut},
      {"ThrottleInterval", seconds(throttleInterval)},
  };
  return {std::move(label), std::move(dictionary)};
}

}  // namespace

std::vector<AgentDefinition> agentDefinitions(const BundleLayout& layout) {
  config::AgentLabels labels = config::AgentLabels::forNamespace(layout.identity.productNamespace);
  base::Json login = {
      {"Label", labels.menuLogin},
      {"BundleProgram", std::string(kLoginHelperProgram)},
      {"ProgramArguments", {"KestrelLoginHelper"}},
      {"RunAtLoad", true},
  };
  return {
      keptAliveAgent(labels.core, "service", "launch-core", layout.coreThrottleInterval),
      keptAliveAgent(labels.legacyCore, "service", "launch-core", layout.coreThrottleInterval),
      keptAliveAgent(labels.tunnel, "tunnel", "launch", layout.tunnelThrottleInterval),
      {labels.menuLogin, std::move(login)},
  };
}

}  // namespace tessel::bundle
