/*
 * Runs launchctl commands against one user's launchd jobs and turns exit status and output into
 * results. Kickstart throws on a non-zero status, while bootout and bootstrap hand the finished
 * execution back for the caller to judge. Inspections go to the process runner directly, because
 * they carry their own time bound. The two waits poll such inspections against a deadline on the
 * platform's clock.
 */
#include "services/launchctl.h"

#include <exception>
#include <optional>

#include "base/text.h"
#include "config/agent_labels.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "services/messages.h"

namespace tessel::services {

namespace {

constexpr std::chrono::milliseconds kPidPollInterval{100};
constexpr std::chrono::milliseconds kStablePollInterval{250};
// A pid seen this many times in a row, and once more, is stable.
constexpr int kStableSightings = 3;

std::chrono::nanoseconds secondsToDuration(double seconds) {
  // Far beyond any real wait, and far from overflowing the clock's time points.
  constexpr double kLongest = 100.0 * 365 * 24 * 3600;
  // Negated so that NaN, like zero and negative values, gives a zero wait instead of reaching the
  // cast.
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

Launchctl::Launchctl(const ServicePlatform& platform) : platform_(platform) {}

platform::ProcessExecution Launchctl::run(const std::vector<std::string>& arguments) const {
  return runLaunchctl(platform_, arguments);
}

std::string Launchctl::target(const std::string& label) const {
  return config::launchctlTarget(platform_.uid, label);
}

// With killExisting, -k makes launchd kill a running instance before starting the job again. A
// failure is thrown with launchctl's own output as the message, or the localized fallback naming
// displayName when that output is blank.
void Launchctl::kickstart(const std::string& label, const std::string& displayName,
                          bool killExisting) const {
  std::vector<std::string> arguments = {"kickstart"};
  if (killExisting) arguments.push_back("-k");
  arguments.push_back(target(label));
  platform::ProcessExecution execution = run(arguments);
  if (execution.status != 0) {
    throw config::ValidationError(commandError(execution.output, displayName));
  }
}

platform::ProcessExecution Launchctl::bootout(const std::string& label) const {
  return run({"bootout", target(label)});
}

platform::ProcessExecution Launchctl::bootstrap(const std::string& plistPath) const {
  return run({"bootstrap", "gui/" + std::to_string(platform_.uid), plistPath});
}

bool Launchctl::loaded(const std::string& label) const {
  try {
    return run({"print", target(label)}).status == 0;
  } catch (const std::exception&) {
    // launchctl that cannot run (or outlives its bound) says nothing about the label.
    return false;
  }
}

std::string Launchctl::commandError(std::string_view output, std::string_view action) {
  std::string trimmed = base::trimBlanksAndLineBreaks(output);
  if (!trimmed.empty()) return trimmed;
  return config::formatMessage(config::L10n::text(kKestrelActionFailed), {action});
}

LaunchdProcessInspection Launchctl::inspect(const std::string& label,
                                            std::chrono::milliseconds bound) const {
  if (bound <= std::chrono::milliseconds(0)) return LaunchdProcessInspection::unavailable();
  platform::ProcessExecution execution;
  try {
    // Floating-point seconds keep the fraction: a bound of 250 ms reaches the runner as 0.25.
    const std::chrono::duration<double> seconds = bound;
    execution = platform_.processRunner->run(platform_.toolPaths.launchctl,
                                             {"print", target(label)}, {}, seconds.count());
  } catch (...) {
    return LaunchdProcessInspection::unavailable();
  }
  return LaunchdProcessInspection::parse(execution.status, execution.output);
}

LaunchdProcessInspection Launchctl::inspect(const std::string& label) const {
  return inspect(label, platform_.launchctlTimeout);
}

// Only an enabled registration is worth a launchctl run. An absent one already means no process,
// and any other status leaves the question open, so it is reported as unavailable rather than as
// not running.
LaunchdProcessInspection Launchctl::inspectRegistered(platform::AgentServiceStatus registration,
                                                      const std::string& label,
                                                      std::chrono::milliseconds bound) const {
  switch (registration) {
    case platform::AgentServiceStatus::notRegistered:
    case platform::AgentServiceStatus::notFound:
      return LaunchdProcessInspection::notRunning();
    case platform::AgentServiceStatus::enabled:
      return inspect(label, bound);
    default:
      return LaunchdProcessInspection::unavailable();
  }
}

// Looks at least once, even with a zero timeout, and once more after the deadline, so a process
// that appeared during the last sleep still counts. The deadline limits the polling only; an
// inspection under way can run past it.
bool Launchctl::waitForPID(const std::string& label, double timeoutSeconds) const {
  base::Clock& clock = *platform_.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  if (clock.now() >= deadline) return inspect(label).isRunning();
  for (;;) {
    if (inspect(label).isRunning()) return true;
    clock.sleepFor(kPidPollInterval, std::stop_token());
    if (clock.now() >= deadline) return inspect(label).isRunning();
  }
}

// The same pid must be seen in four successive inspections: the first three raise sightings to 3
// and the fourth returns true. That takes three sleeps of 250 ms, so a timeout of 750 ms or less
// ends in false, as there is no last look after the deadline.
bool Launchctl::waitForStableProcess(const std::string& label, double timeoutSeconds) const {
  base::Clock& clock = *platform_.clock;
  const base::SteadyTime deadline = clock.now() + secondsToDuration(timeoutSeconds);
  if (clock.now() >= deadline) return false;
  std::optional<std::int64_t> lastSeen;
  int sightings = 0;
  for (;;) {
    LaunchdProcessInspection inspection = inspect(label);
    // Stays empty when nothing runs, which also clears lastSeen below; a pid seen after a gap
    // therefore starts again at one sighting.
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

}  // namespace tessel::services
