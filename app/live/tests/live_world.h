#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/live/live_system.h"
#include "base/async/manual_executor.h"
#include "platform/user_defaults.h"
#include "services/service_controller.h"
#include "standins/common/mcp_request_log.h"
#include "standins/common/standin_state.h"
#include "standins/testing/live_service_world.h"

namespace tessel::app::testing {

// The live model over a test bundle in its own HOME with its own tessel-launchd and the stand-in
// Core; a controller of the test's own reads and drives the agents around the entries.
class LiveWorld : protected standins::testing::LiveServiceWorld {
 protected:
  LiveWorld() { executor_.setOutsideWorkTimeout(std::chrono::seconds(90)); }
  // Whatever the agents still run is stopped by pid in the environment's teardown.
  ~LiveWorld() { noteAgentProcesses(); }

  LiveSystemSettings settings() {
    platform::Environment environment = livePlatform();
    environment.defaults = defaults_;
    return {.environment = std::move(environment),
            .home = environment_.home(),
            .appBundle = bundle_,
            .identity = identity_,
            .environmentValue = [this](const char* name) -> std::optional<std::string> {
              auto found = variables_.find(name);
              if (found == variables_.end()) return std::nullopt;
              return found->second;
            }};
  }

  // The model's dependency record, built once by the live factory.
  const TesselSystemDependencies& entries() {
    if (!model_) model_ = makeLiveSystemViewModel(settings(), {}, executor_);
    return model_->dependencies();
  }

  template <class T>
  T run(base::Task<T> task) {
    return base::runTask(executor_, std::move(task));
  }

  void setKnobs(const base::Json& kestrel) {
    standins::writeKnobs(environment_.standinStateFolder(), {{"kestrel", kestrel}});
  }

  std::vector<standins::MCPRequestRecord> mcpRequests() const {
    return standins::recordedMCPRequests(environment_.standinStateFolder());
  }

  void noteAgentProcesses() {
    for (const std::string& label : {controller_->coreLabel(), controller_->tunnelLabel()}) {
      if (auto pid = environment_.printedPid(label)) environment_.notePid(*pid);
    }
  }

  std::optional<pid_t> corePid() { return environment_.printedPid(controller_->coreLabel()); }

  std::map<std::string, std::string> variables_;
  std::shared_ptr<platform::MemoryUserDefaults> defaults_ =
      std::make_shared<platform::MemoryUserDefaults>();
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
  base::ManualExecutor executor_;
  std::unique_ptr<TesselSystemViewModel> model_;
};

}  // namespace tessel::app::testing
