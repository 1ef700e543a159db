/*
 * Folds the status of the Core and of the Tunnel into the one snapshot the model uses. The Core's
 * registration is looked at first, and only a registered Core can lead to the running state or to
 * a Tunnel recovery. localConnectionInUse is copied through on every path, whatever the state.
 */
#include "app/model/service_snapshot.h"

namespace tessel::app {

namespace {

TesselServiceSnapshot registeredCoreSnapshot(const services::ServiceStatus& core,
                                             const services::TunnelServiceStatus& tunnel) {
  // Starts as needsAttention; only a healthy Core with a registered and running Tunnel changes
  // that.
  TesselServiceSnapshot snapshot{TesselServiceState::needsAttention, true,
                                 core.localConnectionInUse, false};
  if (!core.healthy) return snapshot;
  if (tunnel.registered) {
    if (tunnel.running) snapshot.state = TesselServiceState::running;
    return snapshot;
  }
  // A healthy Core without its Tunnel still needs attention, but a recovery may run unless another
  // program holds the port.
  snapshot.canRecoverTunnel = !core.localConnectionInUse;
  return snapshot;
}

}  // namespace

TesselServiceSnapshot serviceSnapshot(const services::ServiceStatus& core,
                                      const services::TunnelServiceStatus& tunnel) {
  if (core.coreRegistered) return registeredCoreSnapshot(core, tunnel);
  if (tunnel.registered) {
    // A Tunnel registered alone still counts as enabled, so the menu offers Stop.
    return {TesselServiceState::needsAttention, true, core.localConnectionInUse, false};
  }
  return {TesselServiceState::stopped, false, core.localConnectionInUse, false};
}

const char* rawValue(TesselServiceState state) {
  switch (state) {
    case TesselServiceState::loading:
      return "loading";
    case TesselServiceState::running:
      return "running";
    case TesselServiceState::stopped:
      return "stopped";
    case TesselServiceState::needsAttention:
      return "needsAttention";
  }
  return "unknown";
}

void PrintTo(TesselServiceState state, std::ostream* out) { *out << rawValue(state); }

void PrintTo(const TesselServiceSnapshot& snapshot, std::ostream* out) {
  *out << "{" << rawValue(snapshot.state) << (snapshot.isEnabled ? " enabled" : "")
       << (snapshot.localConnectionInUse ? " conflict" : "")
       << (snapshot.canRecoverTunnel ? " canRecoverTunnel" : "") << "}";
}

}  // namespace tessel::app
