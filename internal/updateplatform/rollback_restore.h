#pragma once

#include <string>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// The build identity of the bundle at `bundle` that decides a rollback: in product mode its
// TesselSourceCommit, in standalone mode its normalised product version; empty when it cannot be
// read.
std::string rollbackIdentity(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                             const updateengine::Transaction& journal);

// The identities of the transaction's source and target builds, as rollbackIdentity gives them.
std::string sourceIdentity(const updateengine::Transaction& journal);
std::string targetIdentity(const updateengine::Transaction& journal);

// Puts the source build back at `installed` as the identities prove: exchanges the two paths
// when the target is installed and the source in the trial slot; leaves an installed source
// alone; moves the slot's source into an empty installed path (and flushes their folder); moves
// nothing otherwise. Throws "atomic rollback App swap: ...", "restore missing active App from
// rollback slot: ..." or "cannot prove safe App rollback state: active=.. trial=.. source=..
// target=..".
void restoreMacOSRollbackApp(const std::string& installed, const std::string& trial, const std::string& active,
                             const std::string& trialIdentity, const std::string& source, const std::string& target);

}  // namespace tessel::updateplatform
