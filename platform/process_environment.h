#pragma once

#include <map>
#include <string>

namespace tessel::platform {

// The variables this process runs with, by name; an entry without "=" or with an empty name is
// left out. Read afresh on every call.
std::map<std::string, std::string> processEnvironment();

}  // namespace tessel::platform
