#pragma once

#include <filesystem>

#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/verb_result.h"

namespace tessel::standins {

// "skill bootstrap --bundle <dir>": the official Skill bundle's manifest.json must be a regular
// file holding a JSON object; it is copied to skills/manifest.json in the Core's state folder.
// A failure prints why and exits 1 (the installer shows that text).
VerbResult bootstrapSkills(const KestrelContext& context, const std::filesystem::path& skillBundle);

// "skill finalize-migration": checks the installer's receipt skill-migration-finalize-ready.json
// in the private folder (an owner-only regular file; schema_version 1; this bundle's identifier,
// which is the product's namespace, and source commit; the SHA-256 of this very executable; the
// bundle's and the state folder's paths with links resolved). When it holds, the pending marker
// migrations/skill-model-pending.json in the state folder is removed; the receipt stays.
// Otherwise it prints the first failed check and exits 1.
VerbResult finalizeSkillMigration(const KestrelContext& context);

}  // namespace tessel::standins
