#pragma once

#include <filesystem>

#include "base/json.h"
#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/verb_result.h"

namespace tessel::standins {

// "tessel-update --staged-app <app>": takes an update of this Core's bundle to `stagedApp` over
// from the app. First it checks what the app must have done: the freeze record
// update-services.json in the private folder is an owner-only file of this product's namespace
// with "update_locked" true, and the processes it names as the old Core and the old Tunnel are
// gone. Then it stages the transaction (the staging library, under the transaction lock: a copy
// of `stagedApp` beside this bundle, a copy of this bundle's arbiter, the `staged` journal with a
// new identifier) and starts that arbiter detached. Standard output carries progress lines, one
// JSON object each; exit 0 means the arbiter runs, exit 1 a refusal named on standard error.
// The verb's knob ("verbs" member "tessel-update --staged-app") also takes
//   "malformed_progress": true   three unusable lines before the progress lines
//   "start_arbiter": false        the journal is written but no arbiter started
VerbResult runStagedUpdate(const KestrelContext& context, const std::filesystem::path& stagedApp,
                           const base::Json& knobs);

}  // namespace tessel::standins
