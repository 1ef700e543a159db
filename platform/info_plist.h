#pragma once

#include <filesystem>
#include <stdexcept>

#include "base/json.h"

namespace tessel::platform {

// A property list that cannot be read or is not a well-formed XML plist with a dictionary root.
struct PlistError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads an XML property list whose root is a dictionary, as JSON: dict → object, array →
// array, string → string, integer → number, real → number, true/false → bool, and date and data
// → their text as written. Throws PlistError when the file cannot be read, the XML is malformed,
// or an element is not one of these.
base::Json readInfoPlist(const std::filesystem::path& plistFile);

// The same, for the plist's text.
base::Json parseInfoPlist(std::string_view xml);

}  // namespace tessel::platform
