#pragma once

namespace tessel::coding_agent_helper {

// Whether a build of the helper takes the leading test switches (--test-home, --test-registry).
enum class HelperBuild { production, testOnly };

// The whole TesselCodingAgent program: the command line, the start-up checks, then status,
// prepare or run; prints a status record on standard output or a failure record on standard
// error. Returns 0 after a record, 1 after a failure, or the adapter's status for run. A
// production build refuses the test switches as any unknown word (invalid_input).
int helperMain(int argc, char** argv, HelperBuild build);

}  // namespace tessel::coding_agent_helper
