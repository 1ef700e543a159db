#pragma once

#include <filesystem>
#include <string>

namespace tessel::bundle {

// The commit checked out in `sourceDir` (`<git> -C <sourceDir> rev-parse --verify HEAD`), or
// 40 zeros (a well-formed commit that names no revision) when git fails, cannot be run, or
// prints anything but 40 lower-case hexadecimal digits: outside a checkout, or in one without
// commits.
std::string checkedOutCommit(const std::filesystem::path& sourceDir, const std::string& git);

}  // namespace tessel::bundle
