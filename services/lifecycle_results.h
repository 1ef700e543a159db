#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>

namespace tessel::services {

// What is missing when a Tunnel is wanted but does not run; listed in this order.
enum class BackgroundServiceTunnelDegradation {
  coreUnavailable,
  componentUnavailable,
  registrationUnavailable,
  processUnavailable,
};

// How the Tunnel ended an operation: ready, not wanted, or wanted but degraded for a reason.
struct BackgroundServiceTunnelState {
  enum class Kind { ready, disabled, degraded };

  Kind kind = Kind::disabled;
  // The reason; set only when kind is degraded.
  std::optional<BackgroundServiceTunnelDegradation> degradation;

  // The Tunnel agent is registered and its process runs.
  static BackgroundServiceTunnelState ready();
  // No Tunnel is wanted.
  static BackgroundServiceTunnelState disabled();
  // A Tunnel is wanted but not running, for `reason`.
  static BackgroundServiceTunnelState degraded(BackgroundServiceTunnelDegradation reason);

  // Same case, and for degraded the same reason.
  bool operator==(const BackgroundServiceTunnelState& other) const;
};

// The result of start, restart and the reconciliation at launch.
struct BackgroundServiceLifecycleResult {
  // The Core agent ended ready.
  bool coreReady = false;
  BackgroundServiceTunnelState tunnel;

  bool operator==(const BackgroundServiceLifecycleResult&) const = default;
};

// Readable forms for test output.
void PrintTo(BackgroundServiceTunnelDegradation degradation, std::ostream* out);
void PrintTo(const BackgroundServiceTunnelState& state, std::ostream* out);
void PrintTo(const BackgroundServiceLifecycleResult& result, std::ostream* out);

}  // namespace tessel::services

// Degradations key sets and maps.
template <>
struct std::hash<tessel::services::BackgroundServiceTunnelDegradation> {
  std::size_t operator()(tessel::services::BackgroundServiceTunnelDegradation value) const noexcept {
    return std::hash<int>{}(static_cast<int>(value));
  }
};
