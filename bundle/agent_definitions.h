#pragma once

#include <string>
#include <vector>

#include "base/json.h"
#include "bundle/bundle_assembler.h"
#include "config/agent_labels.h"

namespace tessel::bundle {

// One launchd agent definition shipped in Contents/Library/LaunchAgents/<label>.plist.
struct AgentDefinition {
  std::string label;
  // The property list's dictionary (Label, BundleProgram, ProgramArguments, ...).
  base::Json dictionary;

  bool operator==(const AgentDefinition&) const = default;

  // "<label>.plist".
  std::string fileName() const { return config::agentPlistName(label); }
};

// Seconds launchd gives a job between SIGTERM and SIGKILL: below the 5 s that the app waits
// for an unregistration to settle, so a job that ignores SIGTERM is gone in time.
inline constexpr int kAgentExitTimeOut = 3;

// The four agents of the bundle for layout's identity <ns>: the Core (<ns>.core-v2) and the
// former Core label (<ns>.core), both running Contents/Helpers/TesselServiceLauncher with
// "service" "launch-core"; the Tunnel (<ns>.tunnel) running it with "tunnel" "launch"
// (ProgramArguments[0] is the program's name, as launchd expects); the login agent
// (<ns>.menu-login) running Contents/Helpers/KestrelLoginHelper. Each runs at load; the Core
// and Tunnel jobs are kept alive with the layout's throttle intervals (an integer when whole, as
// launchd reads it) and kAgentExitTimeOut.
std::vector<AgentDefinition> agentDefinitions(const BundleLayout& layout);

}  // namespace tessel::bundle
