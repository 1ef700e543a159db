#pragma once

#include <string>

#include "config/app_paths.h"
#include "update/transaction_journal.h"

namespace tessel::update {

// The journal of `paths` read with the owner-only private file reader and decoded. Throws the
// reader's errors unchanged and JournalDecodingError.
DesktopUpdateTransactionEnvelope readTransactionJournal(const config::AppPaths& paths);

// Whether `journal` belongs to this installation and build: schema version 1, a plan of the
// running identity's namespace whose target_app_path is the running bundle's path, and whose
// source_commit is `installedCommit` or, when not, whose target_commit is.
bool boundToInstalledBuild(const DesktopUpdateTransactionEnvelope& journal,
                           const config::AppPaths& paths, const std::string& installedCommit);

}  // namespace tessel::update
