/*
 * Joins the namespace, suffix, label and user id into launchd names by plain concatenation, with
 * the parts taken as given: user 501 and label "a.tunnel" give "gui/501/a.tunnel".
 */
#include "config/agent_labels.h"

namespace tessel::config {

AgentLabels AgentLabels::forNamespace(std::string_view productNamespace) {
  std::string prefix(productNamespace);
  return AgentLabels{.core = prefix + ".core-v2",
                     .tunnel = prefix + ".tunnel",
                     .menuLogin = prefix + ".menu-login",
                     .legacyCore = prefix + ".core"};
}

std::string agentPlistName(std::string_view label) { return std::string(label) + ".plist"; }

std::string launchctlTarget(uid_t uid, std::string_view label) {
  return "gui/" + std::to_string(uid) + "/" + std::string(label);
}

}  // namespace tessel::config
