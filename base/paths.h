#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessel::base {

// The absolute form of `path` (taken against the current folder when relative or empty) with
// "." and ".." removed by name alone and no trailing "/" ("/" itself stays "/"). Never looks at
// the file system beyond the current folder, so symbolic links are kept as written.
std::filesystem::path standardisedPath(const std::filesystem::path& path);

// The path with every symbolic link followed (realpath), then standardised; none when it cannot
// be resolved: a missing component, a link loop, a folder that may not be searched.
std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path);

// True when `name` is one plain path element: not empty, not "." or "..", and holding no "/",
// "\" or NUL, so joining it to a folder names an entry of that very folder.
bool isPlainPathElement(std::string_view name);

// Whether anything is at `path`: a file, a folder or a symbolic link, dangling or not; false when
// it cannot be looked at.
bool somethingAt(const std::filesystem::path& path);

}  // namespace tessel::base
