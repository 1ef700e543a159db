#pragma once

#include <filesystem>
#include <string>

#include "base/json.h"

namespace tessel::config::testing {

// The XML property list of a JSON object: object → dict (keys sorted), array → array, string →
// string, integer → integer, other numbers → real, bool → true/false. Throws
// std::invalid_argument for null or a root that is not an object.
std::string writePlistXml(const base::Json& dictionary);

// Writes writePlistXml(dictionary) to `file`, creating its folder.
void writePlistFile(const std::filesystem::path& file, const base::Json& dictionary);

}  // namespace tessel::config::testing
