#pragma once

#include <list>

#include "app/credentials/connection_credentials_state.h"
#include "app/live/live_system.h"
#include "app/model/observers.h"
#include "app/model/service_snapshot.h"
#include "base/async/executor.h"
#include "base/async/spawn.h"

namespace tessel::app {

class TesselSystemViewModel;

// Reads the host configuration into the credential state once the model's first state arrives
// (its load has applied a snapshot) and again each time the state turns running. Main thread
// only; the model, the state and the executor outlive it, and the reads it started are dropped
// with it.
class CredentialsFollower {
 public:
  CredentialsFollower(TesselSystemViewModel& model, ConnectionCredentialsState& credentials,
                      HostConfigurationSource source, base::Executor& executor);

 private:
  void stateAssigned();

  TesselSystemViewModel& model_;
  ConnectionCredentialsState& credentials_;
  HostConfigurationSource source_;
  base::Executor& executor_;
  TesselServiceState last_;
  std::list<base::SpawnHandle<void>> reads_;
  // Declared last: unsubscribed first.
  Subscription subscription_;
};

}  // namespace tessel::app
