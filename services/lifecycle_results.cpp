/*
 * Builds, compares and prints the outcome of a service operation. The factories pair each kind
 * with its reason, or with none, and equality relies on the kind to know whether the reason
 * counts. The printers nest: a result prints its tunnel state, which prints its degradation.
 */
#include "services/lifecycle_results.h"

#include <ostream>

namespace tessel::services {

BackgroundServiceTunnelState BackgroundServiceTunnelState::ready() {
  return BackgroundServiceTunnelState{Kind::ready, std::nullopt};
}

BackgroundServiceTunnelState BackgroundServiceTunnelState::disabled() {
  return BackgroundServiceTunnelState{Kind::disabled, std::nullopt};
}

BackgroundServiceTunnelState BackgroundServiceTunnelState::degraded(
    BackgroundServiceTunnelDegradation reason) {
  return BackgroundServiceTunnelState{Kind::degraded, reason};
}

// Differs from a defaulted comparison in skipping the reason unless both are degraded, so a stray
// reason left on a ready or disabled state does not make it unequal.
bool BackgroundServiceTunnelState::operator==(const BackgroundServiceTunnelState& other) const {
  if (kind != other.kind) return false;
  return kind != Kind::degraded || degradation == other.degradation;
}

void PrintTo(BackgroundServiceTunnelDegradation degradation, std::ostream* out) {
  // Each named case returns, so only a value outside the enumerators reaches the numeric form
  // after the switch, such as "degradation(7)".
  switch (degradation) {
    case BackgroundServiceTunnelDegradation::coreUnavailable: *out << "coreUnavailable"; return;
    case BackgroundServiceTunnelDegradation::componentUnavailable:
      *out << "componentUnavailable";
      return;
    case BackgroundServiceTunnelDegradation::registrationUnavailable:
      *out << "registrationUnavailable";
      return;
    case BackgroundServiceTunnelDegradation::processUnavailable:
      *out << "processUnavailable";
      return;
  }
  *out << "degradation(" << static_cast<int>(degradation) << ")";
}

void PrintTo(const BackgroundServiceTunnelState& state, std::ostream* out) {
  switch (state.kind) {
    case BackgroundServiceTunnelState::Kind::ready: *out << "ready"; return;
    case BackgroundServiceTunnelState::Kind::disabled: *out << "disabled"; return;
    case BackgroundServiceTunnelState::Kind::degraded:
      *out << "degraded(";
      // The fields are public, so a degraded state can exist without a reason; it prints as
      // "degraded()" instead of dereferencing an empty optional.
      if (state.degradation) PrintTo(*state.degradation, out);
      *out << ")";
      return;
  }
}

void PrintTo(const BackgroundServiceLifecycleResult& result, std::ostream* out) {
  *out << "{coreReady=" << (result.coreReady ? "true" : "false") << ", tunnel=";
  PrintTo(result.tunnel, out);
  *out << "}";
}

}  // namespace tessel::services
