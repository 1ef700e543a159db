#pragma once

#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// Part names are slash-separated paths, handled lexically (nothing here touches the disk).

// Repeated slashes become one, "." elements go, an element followed by ".." goes with it (a ".."
// at the start of a relative path stays, at the root it goes), a trailing slash goes, and an
// empty result is ".".
std::string cleanPath(std::string_view path);

// Everything before the last slash, cleaned; "." when there is no slash.
std::string pathFolder(std::string_view path);

// What follows the last slash, trailing slashes ignored; "." for an empty path, "/" for slashes
// only.
std::string pathLastElement(std::string_view path);

// The non-empty elements joined with slashes, cleaned; "" when all are empty.
std::string joinPath(std::initializer_list<std::string_view> elements);

}  // namespace tessel::pptxcheck
