#include "app/live/live_update_settings.h"

#include "app/coding-agent-defaults/coding_agent_defaults.h"
#include "app/live/idle_runtime_freeze.h"

namespace tessel::app {

update::UpdateSettings liveAppUpdateSettings(const platform::Environment& environment) {
  update::CodingAgentSeeding seeding = [environment](const config::AppPaths& paths) {
    IdleRuntimeFreeze freeze;
    initializeCodingAgentDefaults(paths, environment, freeze);
  };
  return update::liveUpdateSettings(environment, std::move(seeding));
}

}  // namespace tessel::app
