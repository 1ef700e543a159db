#pragma once

#include <chrono>
#include <string>

#include "internal/context/context.h"
#include "internal/updateplatform/service_records.h"

namespace tessel::updateplatform {

// Waits up to `budget` for the app's hand-off at `path` acknowledging transaction
// `transactionID` with version `wanted` (both normalised), reading it every
// kHandoffPollInterval while it is missing. The file is opened without following a link and
// without blocking and must be a regular file: anything else (a named pipe, a folder) is a read
// error that ends the wait. Throws at once: the read error unchanged, "parse macOS handoff: ...",
// "macOS handoff belongs to another update transaction" (schema or identifier), "macOS handoff
// version <v> does not match target <wanted>"; the context's error when it ends; "new
// Kestrel.app did not acknowledge the update transaction before timeout" after the budget.
MacOSHandoff waitForMacOSHandoff(const context::Context& ctx, const std::string& path, const std::string& transactionID,
                                 const std::string& wanted, std::chrono::nanoseconds budget);

}  // namespace tessel::updateplatform
