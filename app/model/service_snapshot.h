#pragma once

#include <ostream>

#include "services/service_status.h"

namespace tessel::app {

// The service state the menu and the window show.
enum class TesselServiceState { loading, running, stopped, needsAttention };

// One reading of the background services as the model uses it.
struct TesselServiceSnapshot {
  // Never `loading`: that state only lasts until the first snapshot is applied.
  TesselServiceState state = TesselServiceState::stopped;
  // The background services are registered to run (the menu offers Stop rather than Start).
  bool isEnabled = false;
  // Another program owns the Core's local port.
  bool localConnectionInUse = false;
  // The Core is registered and healthy, the Tunnel agent is not registered, and the port is the
  // Core's own: a deferred Tunnel recovery may run now.
  bool canRecoverTunnel = false;

  bool operator==(const TesselServiceSnapshot&) const = default;
};

// The snapshot of a Core and a Tunnel status: an unhealthy registered Core or a registered
// Tunnel alone needs attention, a healthy Core with its Tunnel running is running, nothing
// registered is stopped.
TesselServiceSnapshot serviceSnapshot(const services::ServiceStatus& core,
                                      const services::TunnelServiceStatus& tunnel);

// The case name, for logs and test output.
const char* rawValue(TesselServiceState state);
void PrintTo(TesselServiceState state, std::ostream* out);
void PrintTo(const TesselServiceSnapshot& snapshot, std::ostream* out);

}  // namespace tessel::app
