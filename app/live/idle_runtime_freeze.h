#pragma once

#include <memory>
#include <string_view>

#include "app/coding-agent-defaults/runtime_freeze.h"
#include "net/http_client.h"
#include "services/service_controller.h"

namespace tessel::app {

// The Core's answer to whether it is locked for an update and idle.
inline constexpr std::string_view kRuntimeStatusPath = "/internal/runtime/status";

// Whether the bearer key may be sent to `host`: an IPv4 address in 127.0.0.0/8 or the IPv6
// loopback address (brackets allowed).
bool isLoopbackAddress(std::string_view host);

// The update client's freeze. The Core's runtime status is asked only of a loopback health host,
// with the access key, through a client that follows no redirect; a failed check puts the
// record back as it was before the freeze.
class IdleRuntimeFreeze : public RuntimeFreeze {
 public:
  // `loopback` asks the runtime status; null gives a net::LocalURLSessionHTTPClient.
  explicit IdleRuntimeFreeze(std::shared_ptr<net::HttpClient> loopback = nullptr);

  void freezeIdleRuntime(services::ServiceController& service, bool reusePendingJournal) override;

 private:
  std::shared_ptr<net::HttpClient> loopback_;
};

}  // namespace tessel::app
