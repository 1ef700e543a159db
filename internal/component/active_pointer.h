#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessel::component {

// The most bytes of active.json read; a longer pointer is refused unread.
inline constexpr std::size_t kActivePointerMaxBytes = 1 << 20;

// What active.json names: the active version and its SHA-256, both as stored (untrimmed).
struct ActivePointer {
  std::string version;
  std::string sha256;

  bool operator==(const ActivePointer&) const = default;
};

// Reads and checks <root>/active.json. The file is opened without following a link or waiting on
// a pipe, must be a regular file of at most kActivePointerMaxBytes, and its read errors are
// thrown unchanged (std::system_error, ENOENT when there is no pointer). A pointer that does not
// decode, names another schema or component, a version that is not one plain path element, or a
// SHA-256 that is not 64 hexadecimal digits throws base::Error with the store's text.
ActivePointer readActive(const std::filesystem::path& root);

}  // namespace tessel::component
