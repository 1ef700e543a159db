#pragma once

#include <memory>
#include <string>

#include "config/agent_labels.h"
#include "config/app_paths.h"
#include "platform/service_management.h"
#include "services/service_platform.h"

namespace tessel::services {

// The product's agents as one controller names them: labels, definition names, and the service
// objects of the platform's service management, looked up anew on every call.
class ServiceAgents {
 public:
  ServiceAgents(const config::AppPaths& paths, const ServicePlatform& platform);

  // The labels of the paths' product namespace.
  const config::AgentLabels& labels() const { return labels_; }
  // "<ns>.core-v2.plist".
  std::string corePlistName() const;
  // "<ns>.tunnel.plist".
  std::string tunnelPlistName() const;
  // The definition an agent of `label` is registered from: the Core's for the Core label, the
  // Tunnel's for any other.
  std::string plistNameFor(const std::string& label) const;
  // The agent defined by `plistName` (SMAppService.agent(plistName:)).
  std::shared_ptr<platform::AgentService> agent(const std::string& plistName) const;
  // The Core agent's service object.
  std::shared_ptr<platform::AgentService> core() const;
  // The Tunnel agent's service object.
  std::shared_ptr<platform::AgentService> tunnel() const;

 private:
  const ServicePlatform& platform_;
  const config::AgentLabels labels_;
};

}  // namespace tessel::services
