#pragma once

#include <filesystem>

#include "config/app_paths.h"

namespace tessel::update {

// The update client's own files in the private folder (the update root) of `paths`. The freeze
// record is AppPaths::updateServiceStateFile, the journal
// DesktopUpdateTransactionRecovery::journalPath.

// update-handoff.json: the new build's acknowledgement that its arbiter waits for.
std::filesystem::path handoffFile(const config::AppPaths& paths);
// update.log: the error output of the Core's update command.
std::filesystem::path updateLogFile(const config::AppPaths& paths);
// update/staging: one folder per update attempt below it.
std::filesystem::path stagingRoot(const config::AppPaths& paths);

}  // namespace tessel::update
