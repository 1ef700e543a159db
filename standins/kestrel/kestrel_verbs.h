#pragma once

#include "base/json.h"
#include "standins/kestrel/kestrel_command.h"
#include "standins/kestrel/kestrel_context.h"
#include "standins/kestrel/verb_result.h"

namespace tessel::standins {

// Runs a short verb (every verb but "service launch-core" and "tunnel launch") of `context`'s
// Core with the knobs already read; failures are results, not exceptions.
//   --version            "Kestrel <version>" and a line feed
//   version [--json]     the same line, or {"name":"kestrel","version":<version>}
//   service status       {"orrin_connected": <knob, default false>} as the whole output
//   component status     the component store's answer (see componentStatusJson), the
//                        "component" knob laid over it; exit 0 whatever the state
//   component install    copies the cloudflared stand-in lying beside this executable into the
//                        store under --runtime-root, then answers as component status
//   skill ...            see skill_commands.h
//   tessel-update        see resource_validation.h
//   tessel-update --staged-app, --finalize   see staged_update.h and update_finalize.h
VerbResult runShortVerb(const KestrelCommand& command, const KestrelContext& context,
                        const base::Json& knobs);

}  // namespace tessel::standins
