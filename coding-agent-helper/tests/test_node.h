#pragma once

#include <filesystem>
#include <string>

namespace tessel::coding_agent_helper::testing {

// The node 22 program the build installed for tests (its package holds bin/node only).
std::filesystem::path testNode22();

// The machine's npm command script (npm-cli.js).
std::filesystem::path machineNpmScript();

// Lays node 22 into `home`'s ".local/bin" as "node" (a hard link, or a copy across file
// systems), beside "npm", a symbolic link to the machine's npm-cli.js; returns the node there.
std::filesystem::path layNode22(const std::filesystem::path& home);

// True when the process whose decimal pid is `pidText` no longer exists; false for no pid.
bool processGone(const std::string& pidText);

// Writes an executable shell script `file` (mode 0755) running `body` under /bin/sh.
void writeScript(const std::filesystem::path& file, const std::string& body);

}  // namespace tessel::coding_agent_helper::testing
