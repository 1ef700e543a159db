#pragma once

#include <string>

#include "internal/context/context.h"
#include "internal/updateengine/transaction.h"
#include "internal/updateplatform/plan.h"
#include "platform/tool_paths.h"

namespace tessel::updateplatform {

// Whether the plan binds the transaction to product builds (it names a product namespace).
bool productMode(const updateengine::MacOSPlan& plan);

// Throws unless the bundle is the `side` build of the transaction: in product mode its metadata
// and frozen signature (ValidateTesselApp), in standalone mode validateMacOSApp against the
// side's version.
void validateApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                 BuildSide side, const updateengine::Transaction& journal);

// Stops every process of this user running the main executable of the bundle at the plan's
// installed path (Contents/MacOS/<display name> of the product, or the standalone app's), within
// kAppStopLimit.
void terminateApp(const context::Context& ctx, const platform::ToolPaths& tools,
                  const updateengine::Transaction& journal);

}  // namespace tessel::updateplatform
