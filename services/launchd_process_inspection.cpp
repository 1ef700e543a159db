#include "services/launchd_process_inspection.h"

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include "base/text.h"
#include "services/decimal_integer.h"
#include "services/service_controller.h"

namespace tessel::services {

namespace {

constexpr std::string_view kPidPrefix = "pid = ";
constexpr std::string_view kStatePrefix = "state = ";
constexpr std::string_view kNotRunningState = "not running";

constexpr std::chrono::milliseconds kPidPollInterval{100};
constexpr std::chrono::milliseconds kStablePollInterval{250};
// A pid seen this many times in a row, and once more, is stable.
constexpr int kStableSightings = 3;

std::chrono::nanoseconds secondsToDuration(double seconds) {
  // Far beyond any real wait, and far from overflowing the clock's time points.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

LaunchdProcessInspection LaunchdProcessInspection::running(std::int64_t pid) {
  return LaunchdProcessInspection{Kind::running, pid};
}

LaunchdProcessInspection LaunchdProcessInspection::notRunning() {
  return LaunchdProcessInspection{Kind::notRunning, 0};
}

LaunchdProcessInspection LaunchdProcessInspection::unavailable() {
  return LaunchdProcessInspection{Kind::unavailable, 0};
}

LaunchdProcessInspection LaunchdProcessInspection::parse(std::int32_t status,
                                                         std::string_view text) {
  if (status != 0) return unavailable();
  std::optional<std::string> state;
  for (const std::string& rawLine : base::splitLines(text)) {
    std::string line = base::trimBlanks(rawLine);
    std::string_view view(line);
    if (view.starts_with(kPidPrefix)) {
      std::optional<std::int64_t> pid = parseDecimalInteger(view.substr(kPidPrefix.size()));
      if (pid && *pid > 0) return running(*pid);
      return unavailable();
    }
    if (view.starts_with(kStatePrefix)) state = std::string(view.substr(kStatePrefix.size()));
  }
  if (state == kNotRunningState) return notRunning();
  return unavailable();
}

void PrintTo(const LaunchdProcessInspection& inspection, std::ostream* out) {
  switch (inspection.kind) {
    case LaunchdProcessInspection::Kind::running:
      *out << "running(" << inspection.pid << ")";
      return;
    case LaunchdProcessInspection::Kind::notRunning: *out << "notRunning"; return;
    case LaunchdProcessInspection::Kind::unavailable: *out << "unavailable"; return;
  }
}

LaunchdProcessInspection ServiceController::launchdProcessInspection(const std::string& label) {
  platform::ProcessExecution execution;
  try {
    execution = runLaunchctl({"print", launchctlTarget(label)});
  } catch (...) {
    return LaunchdProcessInspection::unavailable();
  }
  return LaunchdProcessInspection::parse(execution.status, execution.output);
}

LaunchdProcessInspection ServiceController::inspectCoreLaunchdProcess() {
  switch (coreAgentService()->status()) {
    case platform::AgentServiceStatus::notRegistered:
    case platform::AgentServiceStatus::notFound:
      return LaunchdProcessInspection::notRunning();
    case platform::AgentServiceStatus::enabled:
      return launchdProcessInspection(coreLabel());
    default:
      return LaunchdProcessInspection::unavailable();
  }
}

bool ServiceController::waitForLaunchdPID(const std::string& label, double timeoutSeconds) {
  base::Clock& clock = *platform.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  if (clock.now() >= deadline) return launchdProcessInspection(label).isRunning();
  for (;;) {
    if (launchdProcessInspection(label).isRunning()) return true;
    clock.sleepFor(kPidPollInterval, std::stop_token());
    if (clock.now() >= deadline) return launchdProcessInspection(label).isRunning();
  }
}

bool ServiceController::waitForStableLaunchdProcess(const std::string& label,
                                                    double timeoutSeconds) {
  base::Clock& clock = *platform.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  if (clock.now() >= deadline) return false;
  std::optional<std::int64_t> lastSeen;
  int sightings = 0;
  for (;;) {
    LaunchdProcessInspection inspection = launchdProcessInspection(label);
    std::optional<std::int64_t> seen;
    if (!inspection.isRunning()) {
      sightings = 0;
    } else if (inspection.pid != lastSeen) {
      seen = inspection.pid;
      sightings = 1;
    } else {
      if (sightings >= kStableSightings) return true;
      seen = inspection.pid;
      ++sightings;
    }
    clock.sleepFor(kStablePollInterval, std::stop_token());
    if (clock.now() >= deadline) return false;
    lastSeen = seen;
  }
}

bool ServiceController::waitForTunnelProcess(double timeoutSeconds) {
  return waitForStableLaunchdProcess(tunnelLabel(), timeoutSeconds);
}

platform::ProcessExecution ServiceController::runLaunchctl(
    const std::vector<std::string>& arguments) const {
  return services::runLaunchctl(platform, arguments);
}

}  // namespace tessel::services
