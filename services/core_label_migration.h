#pragma once

#include <filesystem>
#include <optional>

#include "config/app_paths.h"

namespace tessel::services {

// The record that makes a move of the Core agent from "<ns>.core" to "<ns>.core-v2" resumable:
// "<Application Support>/core-service-label-migration-v2". It exists only while a move is in
// progress and holds whether the former agent was approved.
std::filesystem::path coreLabelMigrationRecordFile(const config::AppPaths& paths);

// The approval a pending move carries: none without a record, true for "enabled\n", false for
// "requiresApproval\n". Opens the record without following a link and without blocking, and
// refuses anything but a regular file holding exactly one of the two texts with the
// ValidationError kMigrationRecordInvalid; other file-system errors pass through.
std::optional<bool> pendingCoreLabelMigration(const std::filesystem::path& record);

// Replaces the record with "enabled\n" or "requiresApproval\n": created 0600 and exclusively,
// flushed, renamed into place and the folder flushed; a reader never sees a partial record.
void writeCoreLabelMigration(bool approved, const std::filesystem::path& record);

}  // namespace tessel::services
