#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace tessel::config {

// The launchd labels of the product's agents, each the product namespace plus a fixed suffix.
// The app, the installer and the bundle tool all name the agents through this one type.
struct AgentLabels {
  // "<ns>.core-v2": the Core agent.
  std::string core;
  // "<ns>.tunnel": the Tunnel agent.
  std::string tunnel;
  // "<ns>.menu-login": the login agent.
  std::string menuLogin;
  // "<ns>.core": the former Core agent, only ever migrated away from.
  std::string legacyCore;

  bool operator==(const AgentLabels&) const = default;

  // The labels of the identity whose namespace is `productNamespace`.
  static AgentLabels forNamespace(std::string_view productNamespace);
};

// The agent definition's file name in Contents/Library/LaunchAgents: `label` + ".plist".
std::string agentPlistName(std::string_view label);

// The launchctl target of `label` in the user's GUI domain: "gui/<uid>/<label>".
std::string launchctlTarget(uid_t uid, std::string_view label);

}  // namespace tessel::config
