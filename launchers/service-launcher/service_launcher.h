#pragma once

#include <cstddef>

namespace tessel::service_launcher {

// TesselServiceLauncher is what launchd starts for the Core and Tunnel agents. It proves it runs
// from <X>.app/Contents/Helpers, checks the signature of the Core beside it, and replaces itself
// with that Core, so the agent's job is the Core process. It never forks, never waits and writes
// nothing but `message`.

// The required tail of the launcher's own resolved path.
inline constexpr char suffix[] = "/Contents/Helpers/TesselServiceLauncher";
// The four characters that must stand directly in front of `suffix`.
inline constexpr char bundleMarker[] = ".app";
// The Core's path from the bundle path (its length, then its bytes).
inline constexpr char corePathFormat[] = "%.*s/Contents/Helpers/kestrel";
// The Core's program name, whatever the launcher was called.
inline constexpr char coreProgramName[] = "kestrel";
// What the Core must satisfy, the same for every product identity.
inline constexpr char requirementText[] = "identifier \"app.tessel.core\"";
// The only output, written once to standard error on every refusal.
inline constexpr char message[] = "Tessel service launcher failed\n";
// The exit status of every refusal (a configuration error).
inline constexpr int rejectStatus = 78;
// The size of each of the three path buffers: the loader's path, the resolved path, the Core's.
inline constexpr std::size_t pathBufferSize = 1024;

// Writes `message` to descriptor 2 in one write and exits with rejectStatus, running no exit
// handler.
[[noreturn]] void reject();

// The accepted command lines: exactly ("service", "launch-core") or ("tunnel", "launch") after
// the program name.
bool acceptedArguments(int argc, char* const argv[]);

// Runs the launcher's steps in order; on success the process has become the Core with
// ("kestrel", argv[1], argv[2]) and the environment unchanged, otherwise it ends through reject().
[[noreturn]] void launchService(int argc, char* const argv[]);

}  // namespace tessel::service_launcher
