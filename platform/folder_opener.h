#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/process_runner.h"
#include "platform/system_log.h"

namespace tessel::platform {

// Shows a folder to the user (NSWorkspace.open of a folder). Never throws.
using FolderOpener = std::function<void(const std::filesystem::path& folder)>;

// Logs "Opening <folder>" to `log` and, only where a desktop exists (DISPLAY is set), runs
// /usr/bin/xdg-open on the folder with `runner`, bounded at 10 s; a failed run is logged.
FolderOpener liveFolderOpener(std::shared_ptr<SystemLog> log, std::shared_ptr<ProcessRunner> runner);

}  // namespace tessel::platform
