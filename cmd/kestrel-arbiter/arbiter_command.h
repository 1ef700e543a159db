#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cmd/kestrel-arbiter/known_good_source.h"
#include "platform/tool_paths.h"

namespace tessel::arbitercmd {

// The runtime version this arbiter was built with: the project's version, which the bundle
// assembler writes as KestrelRuntimeVersion of the bundle it ships in.
std::string arbiterVersion();

// One run of the arbiter on `arguments` (those after the program name): parses the options,
// reads the journal of --root, proves the running copy (validateKnownGoodSource), in recovery
// mode leaves a transaction whose lock another arbiter holds alone, then runs the engine with
// the macOS driver under the run budget. Writes the result line to `out` whenever the engine
// gives a result of a transaction, and any error, one line each, to `err`. Returns the exit
// status: 0 for a committed or already ended transaction and for a recovery left alone, else 1.
int runArbiter(const std::vector<std::string>& arguments, const ArbiterSelf& self,
               const platform::ToolPaths& tools, std::ostream& out, std::ostream& err);

}  // namespace tessel::arbitercmd
