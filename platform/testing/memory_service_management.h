#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/service_management.h"

namespace tessel::platform::testing {

// Agent registrations held in memory: register() enables an agent, unregister() forgets it and
// throws ServiceManagementError for one not registered. No job ever runs. Thread-safe; the
// agents it hands out share its state.
class MemoryServiceManagement : public ServiceManagement {
 public:
  MemoryServiceManagement();

  std::shared_ptr<AgentService> agent(const std::string& plistName) override;
  void openSystemSettingsLoginItems() override;

  // The status of the agent of `plistName`; notRegistered for one never touched.
  AgentServiceStatus status(const std::string& plistName) const;
  // Sets the status of the agent of `plistName`, as approval in System Settings would.
  void setStatus(const std::string& plistName, AgentServiceStatus status);
  // How many times the login-items settings were shown.
  int loginItemsShown() const;

 private:
  struct State {
    mutable std::mutex mutex;
    std::map<std::string, AgentServiceStatus> statuses;
    int loginItemsShown = 0;
  };
  class Agent;

  std::shared_ptr<State> state_;
};

}  // namespace tessel::platform::testing
