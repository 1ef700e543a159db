/*
 * Reduces the exit status and text of a finished `launchctl print` to one of three outcomes. A pid
 * line settles the answer at once, while a state line counts only when the whole text has no pid
 * line.
 */
#include "services/launchd_process_inspection.h"

#include <optional>
#include <ostream>
#include <string>

#include "base/text.h"
#include "services/decimal_integer.h"

namespace tessel::services {

namespace {

constexpr std::string_view kPidPrefix = "pid = ";
constexpr std::string_view kStatePrefix = "state = ";
constexpr std::string_view kNotRunningState = "not running";

}  // namespace

LaunchdProcessInspection LaunchdProcessInspection::running(std::int64_t pid) {
  return LaunchdProcessInspection{Kind::running, pid};
}

// The pid stays 0 because the defaulted operator== compares it for every kind, so two of these
// must carry the same value.
LaunchdProcessInspection LaunchdProcessInspection::notRunning() {
  return LaunchdProcessInspection{Kind::notRunning, 0};
}

LaunchdProcessInspection LaunchdProcessInspection::unavailable() {
  return LaunchdProcessInspection{Kind::unavailable, 0};
}

LaunchdProcessInspection LaunchdProcessInspection::parse(std::int32_t status,
                                                         std::string_view text) {
  if (status != 0) return unavailable();
  // Kept until the scan ends, since a later pid line outranks it: "state = not running" followed
  // by "pid = 812" gives running(812).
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
  // An empty optional never equals the text, so output without a state line ends as unavailable,
  // as does "state = running" without a pid.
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

}  // namespace tessel::services
