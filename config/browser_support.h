#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace tessel::config {

// Finds a Chromium-family browser for the Core's browser automation.
namespace BrowserSupportController {

// Decides whether a path is an executable file.
using ExecutableTest = std::function<bool(const std::filesystem::path&)>;

// The first of Chrome, Chromium and Edge, each tried in /Applications and then under `home`
// (home + "/Applications/..."), for which `isExecutable` is true; none when no path passes.
std::optional<std::filesystem::path> detectExecutable(const ExecutableTest& isExecutable,
                                                      const std::filesystem::path& home);

// The live test: a regular file (after following links) that the process may execute.
bool isExecutableFile(const std::filesystem::path& path);

// detectExecutable with the live test and the runtime context's home folder.
std::optional<std::filesystem::path> detectExecutable();

}  // namespace BrowserSupportController
}  // namespace tessel::config
