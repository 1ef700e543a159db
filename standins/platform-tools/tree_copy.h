#pragma once

#include <filesystem>

namespace tessel::standins {

// Copies source to destination as ditto does: a folder's contents go into destination (made
// when missing, merged when present), a file goes to destination or, when that is a folder,
// into it. Symbolic links are copied as links, modes and modification times are kept, hard
// links become separate files; nothing is ever written through a link at the destination (a
// link in the way is replaced). Throws std::system_error, or std::runtime_error for a device,
// pipe or socket.
void copyTree(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tessel::standins
