#pragma once

#include <string>

#include "base/json.h"

namespace tessel::platform {

// The XML property list of a JSON object, readable by readInfoPlist: object → dict (keys
// sorted), array → array, string → string, integer → integer, other numbers → real, bool →
// true/false. The same value always gives the same bytes. Throws std::invalid_argument for a
// root that is not an object, for null, and for text XML cannot carry (invalid UTF-8 or a
// control character other than tab, line feed and carriage return).
std::string writePlistXml(const base::Json& dictionary);

}  // namespace tessel::platform
