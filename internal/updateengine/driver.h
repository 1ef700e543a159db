#pragma once

#include <string>
#include <vector>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"

namespace tessel::updateengine {

// Everything of an update that touches the operating system, in the order the engine calls it.
// Each operation gets the context bounding it and the journal as last written; a failure throws.
class Driver {
 public:
  virtual ~Driver() = default;

  // Puts the target app in place and starts it.
  virtual void PrepareTrial(const context::Context& ctx, const Transaction& journal) = 0;
  // Proves that the target app and its services took over; gives the warnings met.
  virtual std::vector<std::string> VerifyTrial(const context::Context& ctx, const Transaction& journal) = 0;
  // Makes the trial permanent.
  virtual void Commit(const context::Context& ctx, const Transaction& journal) = 0;
  // Restores the source app and its services.
  virtual void Rollback(const context::Context& ctx, const Transaction& journal) = 0;
};

}  // namespace tessel::updateengine
