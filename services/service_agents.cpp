/*
 * Derives the agents' labels once from the product namespace, then builds definition names and
 * service objects from them. core and tunnel pass their definition name to agent, which asks the
 * platform's service management. The platform is held by reference, so it must outlive this
 * object.
 */
#include "services/service_agents.h"

namespace tessel::services {

ServiceAgents::ServiceAgents(const config::AppPaths& paths, const ServicePlatform& platform)
    : platform_(platform),
      labels_(config::AgentLabels::forNamespace(paths.productIdentity.productNamespace)) {}

std::string ServiceAgents::corePlistName() const { return config::agentPlistName(labels_.core); }

std::string ServiceAgents::tunnelPlistName() const {
  return config::agentPlistName(labels_.tunnel);
}

std::string ServiceAgents::plistNameFor(const std::string& label) const {
  return label == labels_.core ? corePlistName() : tunnelPlistName();
}

std::shared_ptr<platform::AgentService> ServiceAgents::agent(const std::string& plistName) const {
  return platform_.serviceManagement->agent(plistName);
}

std::shared_ptr<platform::AgentService> ServiceAgents::core() const {
  return agent(corePlistName());
}

std::shared_ptr<platform::AgentService> ServiceAgents::tunnel() const {
  return agent(tunnelPlistName());
}

}  // namespace tessel::services
