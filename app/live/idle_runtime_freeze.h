#pragma once

#include <memory>

#include "app/coding-agent-defaults/runtime_freeze.h"
#include "net/http_client.h"
#include "services/service_controller.h"
#include "update/update_settings.h"

namespace tessel::app {

// The app's freeze around a change of what the Core runs with: the update client's freeze of
// the controller's paths, on that very controller. A record the freeze cannot decode is busy
// here, since these callers can do nothing else with it.
class IdleRuntimeFreeze : public RuntimeFreeze {
 public:
  // `loopback` asks the runtime status; null gives a net::LocalURLSessionHTTPClient.
  explicit IdleRuntimeFreeze(std::shared_ptr<net::HttpClient> loopback = nullptr);

  void freezeIdleRuntime(services::ServiceController& service, bool reusePendingJournal) override;

 private:
  update::UpdateSettings settings_;
};

}  // namespace tessel::app
