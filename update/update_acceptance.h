#pragma once

#include <string_view>

#include "config/app_paths.h"
#include "update/update_services.h"
#include "update/update_settings.h"

namespace tessel::update {

// The system log lines of an acceptance left pending, not translated.
inline constexpr std::string_view kUpdateCleanupPendingLine =
    "Tessel App update cleanup remains pending.";
inline constexpr std::string_view kUpdateAcceptancePendingLine =
    "Tessel update acceptance remains pending; Skill roots are retained.";

// The clean-up after an update transaction has ended, best effort: runs the Core's
// `tessel-update --finalize` (the Core's directory environment over the app's, through
// settings.processRunner, with no time limit), then the installer's Skill-migration
// finalisation whatever the first gave. A failure of either is one line in settings.log and
// nothing more, so a later call repeats the work. Once the finalize succeeded with the journal
// committed or rolled back, its trial bundle gone and update-services.json unlocked, that record
// has served its purpose and is removed (a failure to remove it is ignored). Never throws;
// blocks until the Core's command has exited.
void finalizeAcceptance(UpdateServices& services, const config::AppPaths& paths,
                        const UpdateSettings& settings);

}  // namespace tessel::update
