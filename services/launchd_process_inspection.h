#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace tessel::services {

// What launchd says about one agent's job, read from `launchctl print`.
struct LaunchdProcessInspection {
  enum class Kind { running, notRunning, unavailable };

  Kind kind = Kind::unavailable;
  // The job's process id; greater than 0 when running, 0 otherwise.
  std::int64_t pid = 0;

  // launchd reports process `pid` (> 0) for the job.
  static LaunchdProcessInspection running(std::int64_t pid);
  // launchd knows the job and says it is not running.
  static LaunchdProcessInspection notRunning();
  // launchctl did not run, failed, or printed neither a usable pid nor the not-running state.
  static LaunchdProcessInspection unavailable();

  bool isRunning() const { return kind == Kind::running; }

  // Same case and, when running, the same pid.
  bool operator==(const LaunchdProcessInspection&) const = default;

  // Reads a finished `launchctl print`: a non-zero status is unavailable; otherwise the first
  // line (blanks trimmed, split at every line break) beginning "pid = " decides (a decimal > 0 is
  // running, anything else unavailable), and without one the last "state = " line decides
  // ("not running" is notRunning, anything else or none unavailable).
  static LaunchdProcessInspection parse(std::int32_t status, std::string_view text);
};

// A readable form for test output.
void PrintTo(const LaunchdProcessInspection& inspection, std::ostream* out);

}  // namespace tessel::services
