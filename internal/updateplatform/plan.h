#pragma once

#include <filesystem>

#include "internal/updateengine/transaction.h"
#include "internal/updateplatform/app_metadata.h"

namespace tessel::updateplatform {

// Which of a transaction's two builds.
enum class BuildSide { source, target };

// Throws unless `journal` is a valid product transaction laid out privately under `root`: the
// journal's own rules (error unchanged), "Tessel update plan is required", "Tessel update root
// does not match its namespace", "invalid Tessel transaction identifier", "Tessel update
// transaction paths do not match the private product layout", then root/update/transaction.json
// checked as a private file.
void ValidateTesselPlan(const std::filesystem::path& root, const updateengine::Transaction& journal);

// The metadata the bundle of the plan's `side` build must state.
TesselAppMetadata TesselPlanMetadata(BuildSide side, const updateengine::Transaction& journal);

}  // namespace tessel::updateplatform
