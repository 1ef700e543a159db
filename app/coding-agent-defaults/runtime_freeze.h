#pragma once

#include "services/service_controller.h"

namespace tessel::app {

// Holds the Core still while the app rewrites what the Core reads: the update client's freeze.
class RuntimeFreeze {
 public:
  virtual ~RuntimeFreeze() = default;
  // Records the service state with the update lock in update-services.json (reusing an unlocked
  // record of this product when `reusePendingJournal`) and requires the Core to be locked and
  // idle; throws (update::TesselUpdateError busy or needsAttention) otherwise. On success the
  // caller ends the freeze by removing that file or writing back the bytes it held before.
  virtual void freezeIdleRuntime(services::ServiceController& service,
                                 bool reusePendingJournal) = 0;
};

}  // namespace tessel::app
