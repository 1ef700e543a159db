#pragma once

#include <memory>

#include "base/async/task.h"
#include "install/installer_runner.h"
#include "services/service_controller.h"

namespace tessel::app {

// One operation of `service`'s lifecycle coordinator: re-registers a missing named Tunnel when
// no update forbids it, the Core of this app runs ready, its endpoint verifies, and its agent is
// enabled. True when the Tunnel came back ready; false, changing nothing, when a check fails.
// Throws when the freeze record, the deployment record or the tunnel mode cannot be read, or the
// endpoint does not verify.
bool recoverTunnelWithinLifecycle(services::ServiceController& service);

// The deferred Tunnel recovery: the operation above, then the Skill migration's finalisation by
// `installer` when it recovered. Failures are logged as one line; never throws.
base::Task<void> recoverMissingTunnel(std::shared_ptr<services::ServiceController> service,
                                      std::shared_ptr<install::InstallerRunner> installer);

}  // namespace tessel::app
