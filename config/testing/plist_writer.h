#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"

namespace tessel::config::testing {

// platform::writePlistXml (the fixtures call it by this name).
std::string writePlistXml(const base::Json& dictionary);

// Writes writePlistXml(dictionary) to `file`, creating its folder.
void writePlistFile(const std::filesystem::path& file, const base::Json& dictionary);

}  // namespace tessel::config::testing
