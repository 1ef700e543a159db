#pragma once

#include "platform/environment.h"
#include "update/update_settings.h"

namespace tessel::app {

// The update client's settings for the running app on `environment`: the live services, and the
// app's own seeding of the coding-agent defaults (under the app's idle-runtime freeze).
update::UpdateSettings liveAppUpdateSettings(const platform::Environment& environment);

}  // namespace tessel::app
