#pragma once

#include <string_view>

namespace tessel::config {

// Ends the process at once for a fault the program cannot run with (a build fault, not a user
// error): writes `message` to the runtime context's log, or to standard error when no context is
// installed, then aborts.
[[noreturn]] void fatalStop(std::string_view message);

}  // namespace tessel::config
