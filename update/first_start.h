#pragma once

#include <string_view>

#include "base/async/task.h"
#include "config/app_paths.h"
#include "update/update_settings.h"

namespace tessel::update {

// The system log line of a Tunnel that could not be registered again after an update.
inline constexpr std::string_view kTunnelUnavailableAfterUpdateLine =
    "Tessel App update committed; Tunnel registration remains unavailable.";

namespace TesselAppUpdate {

// The new build's side of an update, run first at every start of the app, on the main executor.
// Recovers an interrupted transaction through its arbiter copy; then, when a freeze record
// update-services.json exists: checks that it and the journal belong to this installation and
// build; either only accepts (a start after the lock was already released, with the hand-off of
// this transaction and build), or prepares the product surface, seeds the coding-agent defaults
// (when the Core is configured), restores the registrations and services with the Tunnel off,
// writes update-handoff.json, waits for the transaction to end (settings.timings'
// firstStartWaitInterval, at most firstStartWaitCount times), turns the Tunnel back on when it
// was, rewrites the record unlocked (removing it when there is no journal) and accepts. True when
// a record was found and the update's start finished with acceptance; false when there is none.
// Throws TesselUpdateError(needsAttention) when the update cannot safely go on (a blocked or
// failed recovery, a record or journal of another schema, identity, location or build, a
// transaction id that changes, a transaction not committed or rolled back after the wait),
// base::CancellationError from a stopped wait, and the errors of the reads, services, product
// surface and writes unchanged. Every error ends it at once; the record stays locked until
// the lock release, so the next start repeats the work.
base::Task<bool> prepareStartup(config::AppPaths paths, UpdateSettings settings);

}  // namespace TesselAppUpdate
}  // namespace tessel::update
