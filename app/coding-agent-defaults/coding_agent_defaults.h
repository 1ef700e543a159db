#pragma once

#include <optional>

#include "app/coding-agent-defaults/runtime_freeze.h"
#include "coding-agents/coding_agent_preferences.h"
#include "config/app_paths.h"
#include "services/service_platform.h"

namespace tessel::app {

// The coding-agent settings that kestrel.env holds; none when there is no kestrel.env. The file
// is read once through the owner-only private read and those bytes are parsed. Throws the
// private read's refusal (a link, a named pipe, a file open to others), ValidationError "Kestrel
// configuration is not valid UTF-8 text.", or the preferences' own error.
std::optional<coding_agents::TesselCodingAgentPreferences> codingAgentPreferences(
    const config::AppPaths& paths);

// Writes the default coding-agent settings into kestrel.env once: only when the file exists and
// holds no KESTREL_ACP_ key. Freezes the idle runtime (reusing a pending record), writes the three
// keys through the configuration controller (which restarts the Core, rolling back when it does
// not start), then ends the freeze whatever the write did: the bytes update-services.json held
// before are written back owner-only, or the file is removed when there was none. Throws the
// read's, the freeze's or the write's error; a failed restore is not reported. Blocking.
void initializeCodingAgentDefaults(const config::AppPaths& paths,
                                   services::ServicePlatform platform, RuntimeFreeze& freeze);

}  // namespace tessel::app
