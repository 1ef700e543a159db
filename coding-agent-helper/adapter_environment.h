#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tessel::coding_agent_helper {

// A process environment: variable names to values.
using EnvironmentMap = std::map<std::string, std::string>;

// The search path every adapter and node probe starts with: the home's ".local/bin" and mise
// shims, then the system's program folders.
std::string fixedSearchPath(const std::filesystem::path& home);

// What an adapter (and a node probe, with no mapped keys) sees, and nothing else of the helper's
// own environment `own`: HOME and the fixed PATH, then the pass-through names (LANG, TMPDIR, the
// agents' API keys and `mappedKeys`) copied from `own` when present there, replacing HOME or
// PATH when a mapped key names them. Names beginning "KESTREL_" or "TESSEL_" never pass.
EnvironmentMap adapterEnvironment(const std::filesystem::path& home,
                                  const std::vector<std::string>& mappedKeys,
                                  const EnvironmentMap& own);

}  // namespace tessel::coding_agent_helper
