#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "config/app_paths.h"
#include "config/service/service_configuration.h"
#include "services/core_port_ownership.h"
#include "services/launchctl.h"
#include "services/mcp_http_client.h"
#include "services/service_agents.h"
#include "services/service_platform.h"

namespace tessel::services {

// The Core's answer to GET /healthz, as the app reads it.
struct HealthPayload {
  // The Core considers itself healthy.
  bool ok = false;
  // The Core's version text, in any form AppVersion::display accepts.
  std::string version;

  bool operator==(const HealthPayload&) const = default;

  // The payload in `body`: a JSON object with the boolean "ok" and the string "version" (other
  // keys ignored); none for anything else.
  static std::optional<HealthPayload> decode(std::string_view body);
};

// Time-out of one health request.
inline constexpr std::chrono::milliseconds kHealthRequestTimeout{2500};
// Pause between two passes of waitForOwnedHealth.
inline constexpr std::chrono::milliseconds kHealthPollInterval{500};

// "http://<healthHost>:<port>/healthz" (an IPv6 host in brackets); none when these components
// form no URL.
std::optional<std::string> healthURL(const config::ServiceConfiguration& configuration);

// The Core's health on its loopback port, and whether it is the Core this app expects.
class CoreHealthProbe {
 public:
  CoreHealthProbe(const config::AppPaths& paths, const ServicePlatform& platform,
                  std::shared_ptr<MCPHTTPClient> client, const ServiceAgents& agents,
                  const Launchctl& launchctl, const CorePortOwnership& ownership);

  // One GET of `url` within `timeout`: the payload of a 200 answered for exactly `url`,
  // whatever its "ok"; none for any other answer or failure, and none without a request when the
  // time-out is not positive. Throws base::CancellationError when stopped.
  std::optional<HealthPayload> fetch(const std::string& url, std::stop_token stop = {},
                                     std::chrono::milliseconds timeout = kHealthRequestTimeout) const;
  // Polls every 0.5 s until the Core owns its port and answers "ok" true, or the deadline.
  // Throws base::CancellationError when stopped, and ManagedRuntimeError::localConnectionInUse
  // (recoveryFailed false) as soon as another process holds the port.
  std::optional<HealthPayload> waitForOwned(const config::ServiceConfiguration& configuration,
                                            double timeoutSeconds, std::stop_token stop = {}) const;
  // Whether waitForOwned found a healthy Core; every failure is false.
  bool waitFor(const config::ServiceConfiguration& configuration, double timeoutSeconds,
               std::stop_token stop = {}) const;
  // Whether the Core agent is enabled, running, healthy on its own port and of the version this
  // app expects; without `configuration`, kestrel.env is loaded. Never throws.
  bool coreReadyForCurrentApp(const std::optional<config::ServiceConfiguration>& configuration,
                              double timeoutSeconds, std::stop_token stop = {}) const;

 private:
  const config::AppPaths& paths_;
  const ServicePlatform& platform_;
  const std::shared_ptr<MCPHTTPClient> client_;
  const ServiceAgents& agents_;
  const Launchctl& launchctl_;
  const CorePortOwnership& ownership_;
};

}  // namespace tessel::services
