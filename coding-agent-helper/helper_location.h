#pragma once

#include <filesystem>

namespace tessel::coding_agent_helper {

// Where the running helper lies.
struct HelperLocation {
  // Its standardised absolute path, "<bundle>/Contents/Helpers/TesselCodingAgent".
  std::filesystem::path helper;
  // The app bundle holding it.
  std::filesystem::path bundle;
  bool operator==(const HelperLocation&) const = default;
};

// The location of the helper started as `invocation` (argument zero, taken against the working
// folder when relative): it must be "Contents/Helpers/TesselCodingAgent" of an ".app" folder,
// reached without symbolic links, and be the very program running (`runningProgram`, the
// process's /proc/self/exe by default). Throws TesselCodingAgentFailure (unsafe_path) otherwise.
HelperLocation locateHelper(const std::filesystem::path& invocation,
                            const std::filesystem::path& runningProgram = "/proc/self/exe");

}  // namespace tessel::coding_agent_helper
