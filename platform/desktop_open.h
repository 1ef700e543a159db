#pragma once

#include <string>

#include "platform/process_runner.h"
#include "platform/system_log.h"

namespace tessel::platform {

// Logs "Opening <target>" to `log` and, only where a desktop exists (DISPLAY is set), runs
// /usr/bin/xdg-open on the target (a folder or an address) with `runner`, bounded at 10 s; a
// failed run is logged. Never throws.
void openOnDesktop(SystemLog& log, ProcessRunner& runner, const std::string& target);

}  // namespace tessel::platform
