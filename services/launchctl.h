#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"
#include "platform/service_management.h"
#include "services/launchd_process_inspection.h"
#include "services/service_platform.h"

namespace tessel::services {

// launchctl as the controller runs it: the verbs that start, stop and load agents, the
// inspection of an agent's process and the waits built on it. Every run is bounded by the
// platform's launchctlTimeout unless a shorter bound is given.
class Launchctl {
 public:
  explicit Launchctl(const ServicePlatform& platform);

  // Runs launchctl with `arguments` (no extra environment). Throws std::system_error for a run
  // that could not start, and std::system_error(ETIMEDOUT) for one that outlived the bound.
  platform::ProcessExecution run(const std::vector<std::string>& arguments) const;
  // "gui/<uid>/<label>" with the platform's uid.
  std::string target(const std::string& label) const;

  // launchctl kickstart [-k] <target>; a run that cannot start (or times out) throws
  // std::system_error unchanged; a non-zero status throws ValidationError(commandError(output,
  // displayName)).
  void kickstart(const std::string& label, const std::string& displayName,
                 bool killExisting) const;
  // launchctl bootout <target>; returns the finished run; throws as run.
  platform::ProcessExecution bootout(const std::string& label) const;
  // launchctl bootstrap gui/<uid> <plistPath>; returns the finished run; throws as run.
  platform::ProcessExecution bootstrap(const std::string& plistPath) const;
  // Whether `launchctl print <target>` exits 0; a run that cannot start or times out is false.
  bool loaded(const std::string& label) const;
  // `output` trimmed of white space and line breaks; when empty, "Kestrel %@ failed." (looked
  // up) with `action`.
  static std::string commandError(std::string_view output, std::string_view action);

  // `launchctl print <target>` within `bound`, parsed; unavailable when it cannot run or
  // outlives the bound, and without a run when the bound is not positive.
  LaunchdProcessInspection inspect(const std::string& label,
                                   std::chrono::milliseconds bound) const;
  // inspect within the platform's launchctlTimeout.
  LaunchdProcessInspection inspect(const std::string& label) const;
  // An agent's inspection gated by its registration: not registered or not found is notRunning
  // without launchctl, enabled is inspect(label, bound), anything else unavailable.
  LaunchdProcessInspection inspectRegistered(platform::AgentServiceStatus registration,
                                             const std::string& label,
                                             std::chrono::milliseconds bound) const;

  // Polls every 0.1 s until `label` has a process; with a deadline already passed, one
  // inspection decides.
  bool waitForPID(const std::string& label, double timeoutSeconds) const;
  // Whether the same pid is seen in four consecutive inspections, 0.25 s apart, before the
  // deadline; the deadline is tested after each sleep.
  bool waitForStableProcess(const std::string& label, double timeoutSeconds) const;

 private:
  const ServicePlatform& platform_;
};

}  // namespace tessel::services
