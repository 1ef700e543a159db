#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/process_runner.h"
#include "platform/system_log.h"

namespace tessel::platform {

// Opens a System Settings address (an "x-apple.systempreferences:" URL) with the shared
// workspace; what the opening does is not examined. Never throws.
using SettingsOpener = std::function<void(const std::string& address)>;

// Logs "Opening <address>" to `log` and, only where a desktop exists (DISPLAY is set), hands the
// address to xdg-open with `runner`, as liveFolderOpener does with a folder.
SettingsOpener liveSettingsOpener(std::shared_ptr<SystemLog> log,
                                  std::shared_ptr<ProcessRunner> runner);

}  // namespace tessel::platform
