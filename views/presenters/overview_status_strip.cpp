/*
 * Turns the credential state and the system model into the two status entries of the overview
 * page, one for the runtime and one for the connection. A snapshot of both sources is taken first,
 * and the two presentation functions then work from that snapshot alone, so they can be called in
 * any order and agree on the same moment. In both, an earlier check hides the later ones, which
 * makes the order of the checks part of the result.
 */
#include "views/presenters/overview_status_strip.h"

#include "app/messages.h"
#include "views/messages.h"

namespace tessel::views {

namespace {

constexpr std::string_view kClock = "clock.fill";
constexpr std::string_view kCheckmark = "checkmark.circle.fill";
constexpr std::string_view kPause = "pause.circle.fill";
constexpr std::string_view kWarning = "exclamationmark.triangle.fill";
constexpr std::string_view kLock = "lock.circle.fill";

constexpr std::string_view kSecondary = "secondary";
constexpr std::string_view kGreen = "green";
constexpr std::string_view kAccent = "accent";
constexpr std::string_view kOrange = "orange";

// These three are returned from more than one place, so a change to their words, symbol or colour
// shows in each of those cases.
constexpr StatusPresentation kChecking{app::kMenuStateChecking, kClock, kSecondary, true};
constexpr StatusPresentation kStartingNow{kStarting, kClock, kAccent, true};
constexpr StatusPresentation kNeedsAttention{app::kMenuStateNeedsAttention, kWarning, kOrange,
                                             false};

}  // namespace

OverviewStatusStrip overviewStatusStrip(const app::ConnectionCredentialsState& credentials,
                                        const app::TesselSystemViewModel& systemModel) {
  return {
      .isConnectionLoading = credentials.isLoading(),
      .runtimeState = systemModel.serviceState(),
      .isRuntimeServiceEnabled = systemModel.isServiceEnabled(),
      .isServiceRecovering = systemModel.isRecoveringService(),
      .connectionStatus = credentials.connectionStatus(),
      .hasHostConfiguration = credentials.hostConfiguration().has_value(),
  };
}

// A recovery replaces the stopped and needs-attention entries with the starting one, but leaves
// loading and running as they are.
StatusPresentation runtimePresentation(const OverviewStatusStrip& strip) {
  switch (strip.runtimeState) {
    case app::TesselServiceState::loading:
      return kChecking;
    case app::TesselServiceState::running:
      return {app::kMenuStateRunning, kCheckmark, kGreen, false};
    case app::TesselServiceState::stopped:
      if (strip.isServiceRecovering) return kStartingNow;
      return {app::kMenuStateStopped, kPause, kSecondary, false};
    case app::TesselServiceState::needsAttention:
      if (strip.isServiceRecovering) return kStartingNow;
      return kNeedsAttention;
  }
  // Reached only if the state holds a value outside the listed cases; it is then shown as still
  // being checked.
  return kChecking;
}

StatusPresentation connectionPresentation(const OverviewStatusStrip& strip) {
  if (strip.isConnectionLoading) return kChecking;
  // Recovery shows as connecting only when there is a host configuration; without one, the checks
  // below decide as usual.
  if (strip.isServiceRecovering && strip.hasHostConfiguration) {
    return {kConnecting, kClock, kAccent, true};
  }
  // Must stay ahead of the comparison below, which dereferences the status.
  if (!strip.connectionStatus) return {kUnavailable, kLock, kSecondary, false};
  // Comes before the status itself, so a status of connected with the service disabled still reads
  // as service stopped.
  if (!strip.isRuntimeServiceEnabled) return {kServiceStopped, kPause, kSecondary, false};
  if (*strip.connectionStatus == config::KestrelConnectionStatus::connected) {
    return {kConnected, kCheckmark, kGreen, false};
  }
  // Every status other than connected ends here, once loading, recovery and a disabled service
  // have been ruled out.
  return kNeedsAttention;
}

void PrintTo(const StatusPresentation& presentation, std::ostream* out) {
  *out << '{' << presentation.value << ", " << presentation.systemImage << ", "
       << presentation.color << (presentation.showsProgress ? ", progress}" : "}");
}

}  // namespace tessel::views
