#pragma once

#include <string>
#include <vector>

#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {

// "service launch-core": serves the Core's loopback HTTP (CoreServer) in this process until
// SIGTERM or SIGINT, then exits 0. Must be called while the process has one thread. Knobs read
// at the start: the "listener" knob (late: listen after its delay; missing: never listen;
// forked: a child process listens while this one waits) and the verb's "crash_after_ms"; the
// verb's "ignore_sigterm" is read when a signal arrives. Throws KestrelSetupError for an unusable
// configuration or a port it cannot listen on.
int runLaunchCore(const KestrelContext& context, const std::vector<std::string>& arguments);

}  // namespace tessel::standins
