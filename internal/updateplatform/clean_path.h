#pragma once

#include <string>
#include <string_view>

namespace tessel::updateplatform {

// The shortest lexical form of `path`: no "." or empty components, ".." resolved where it can
// be, no trailing separator (except for "/"); an empty path gives ".".
std::string cleanPath(std::string_view path);

}  // namespace tessel::updateplatform
