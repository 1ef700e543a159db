/*
 * Keeps agent statuses in one shared State and hands out Agent objects that are only a name plus a
 * pointer to it. Two agents made for the same name therefore see each other's changes, and an
 * agent stays usable after its manager is gone. Each method takes the State's mutex for its whole
 * body, except where it hands over to an Agent that does so.
 */
#include "platform/testing/memory_service_management.h"

namespace tessel::platform::testing {

class MemoryServiceManagement::Agent : public AgentService {
 public:
  Agent(std::shared_ptr<State> state, std::string plistName)
      : state_(std::move(state)), plistName_(std::move(plistName)) {}

  AgentServiceStatus status() override {
    std::lock_guard lock(state_->mutex);
    auto found = state_->statuses.find(plistName_);
    return found == state_->statuses.end() ? AgentServiceStatus::notRegistered : found->second;
  }

  void registerService() override {
    std::lock_guard lock(state_->mutex);
    state_->statuses[plistName_] = AgentServiceStatus::enabled;
  }

  void unregister() override {
    std::lock_guard lock(state_->mutex);
    auto found = state_->statuses.find(plistName_);
    // A missing entry and a stored notRegistered, which setStatus() can leave, count the same. The
    // exception leaves the map as it was.
    if (found == state_->statuses.end() || found->second == AgentServiceStatus::notRegistered) {
      throw ServiceManagementError("The agent " + plistName_ + " is not registered.");
    }
    state_->statuses.erase(found);
  }

 private:
  std::shared_ptr<State> state_;
  std::string plistName_;
};

MemoryServiceManagement::MemoryServiceManagement() : state_(std::make_shared<State>()) {}

std::shared_ptr<AgentService> MemoryServiceManagement::agent(const std::string& plistName) {
  return std::make_shared<Agent>(state_, plistName);
}

void MemoryServiceManagement::openSystemSettingsLoginItems() {
  std::lock_guard lock(state_->mutex);
  ++state_->loginItemsShown;
}

AgentServiceStatus MemoryServiceManagement::status(const std::string& plistName) const {
  // Goes through a temporary Agent so the default for an unknown name is decided in one place.
  // Taking the mutex here as well would deadlock, since it is not recursive.
  return Agent(state_, plistName).status();
}

void MemoryServiceManagement::setStatus(const std::string& plistName, AgentServiceStatus status) {
  std::lock_guard lock(state_->mutex);
  state_->statuses[plistName] = status;
}

int MemoryServiceManagement::loginItemsShown() const {
  std::lock_guard lock(state_->mutex);
  return state_->loginItemsShown;
}

}  // namespace tessel::platform::testing
