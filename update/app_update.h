#pragma once

#include <functional>

#include "base/async/task.h"
#include "config/app_paths.h"
#include "config/deployment_metadata.h"
#include "update/update_progress.h"
#include "update/update_settings.h"

namespace tessel::update {

// Receives the in-app update's progress, on the main executor.
using TesselUpdateProgressCallback = std::function<void(TesselUpdateProgress)>;

namespace TesselAppUpdate {

// The in-app update of the running bundle `paths.appBundle`, on the main executor, its blocking
// steps through base::background(). Checks that the bundle can be replaced in place, settles
// what an earlier transaction left (the acceptance, then requireNoPendingTransaction), asks the
// release server for a newer release, downloads and stages it in a new private staging folder,
// freezes the idle Core, switches the Tunnel off, stops the services and hands the staged bundle
// to the Core's `tessel-update --staged-app`. True once that command accepted it (the freeze
// record stays locked, the services down); false when nothing newer is offered. Reports
// checking, downloading 0…1, verifying and installing. The task's stop token is honoured up to
// the freeze's end (the check, the download, the staging, before and right after the freeze);
// a stop after the freeze restores the services. Throws TesselUpdateError (unsafeLocation for the
// location, needsAttention for an unsettled journal, invalidArtifact when the Core's command
// exits non-zero, and the kinds of the steps it calls), base::CancellationError, and the file,
// service and process errors of its steps. Every way out after the staging folder was made
// removes it, unless an image is still attached there.
base::Task<bool> apply(config::AppPaths paths, TesselUpdateProgressCallback progress,
                       UpdateSettings settings);

// Returns when there is no journal, or when the journal is a finished (committed or rolled
// back) transaction of this installation and build (`running`) whose trial bundle is gone.
// Throws the private reader's errors unchanged and TesselUpdateError(needsAttention) for every
// other journal. Blocks.
void requireNoPendingTransaction(const config::AppPaths& paths,
                                 const config::TesselDeploymentMetadata& running);

}  // namespace TesselAppUpdate
}  // namespace tessel::update
