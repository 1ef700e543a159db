#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "config/app_paths.h"
#include "platform/service_management.h"

namespace tessel::standins {

// Which services the app is to bring back: update-services.json's core_enabled and
// tunnel_enabled; both false when the record is missing or unreadable.
struct ServiceUse {
  bool coreEnabled = false;
  bool tunnelEnabled = false;

  bool operator==(const ServiceUse&) const = default;
};

ServiceUse readServiceUse(const config::AppPaths& paths);

// The hand-off's word for a registration status: "enabled", "requires_approval", or
// "not_registered" for any other.
std::string registrationWord(platform::AgentServiceStatus status);

// Registers the agent `label` of the app's bundle (again, when it is registered already, which
// loads a job that was booted out), and gives its registration word afterwards.
std::string registerAgent(platform::ServiceManagement& management, const std::string& label);

// The pid launchctl print shows for `label`; 0 when none or when launchctl cannot tell.
pid_t launchdPid(const std::string& label);

// Waits until launchctl shows a pid for `label`, at most `timeout`; gives that pid or 0.
pid_t waitForLaunchdPid(const std::string& label, std::chrono::milliseconds timeout);

// Waits until the Core configured in kestrel.env answers its /healthz with 200, at most
// `timeout`; false when it does not.
bool waitForCoreHealth(const config::AppPaths& paths, std::chrono::milliseconds timeout);

}  // namespace tessel::standins
