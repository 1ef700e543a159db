#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::config {

// The version texts shown to the user and compared with the Core's answers.
namespace AppVersion {

// "v" + the version trimmed of blanks and line breaks ("1.4.2" gives "v1.4.2"; a version that
// already starts with a lower-case "v" is kept); L10n::text("Unknown version") for none or a
// blank version.
std::string display(std::optional<std::string_view> version);

// The display form of the running bundle's KestrelReleaseVersion when it is a text (even a blank
// one), else of its CFBundleShortVersionString, else of no version. Read on every call.
std::string current();

// current() by the same rules, for the Info dictionary `info` of a given bundle.
std::string current(const base::Json& info);

// The display form of the running bundle's KestrelRuntimeVersion when it is a text, else
// current().
std::string runtime();

// runtime() by the same rules, for the Info dictionary `info` of a given bundle.
std::string runtime(const base::Json& info);

// True when the first non-empty line of the Core's --version output is exactly "Kestrel " +
// expectedDisplayVersion, nothing trimmed.
bool matchesCoreVersion(std::string_view output, std::string_view expectedDisplayVersion);

}  // namespace AppVersion
}  // namespace tessel::config
