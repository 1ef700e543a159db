#pragma once

#include <cstdint>
#include <string>

namespace tessel::pptxcheck {

// Presentations and their snapshots are at most this large (256 MiB).
inline constexpr std::uint64_t kPresentationLimit = 256ull * 1024 * 1024;

// The SHA-256 of the regular file at `path` (a symbolic link followed), as 64 lower-case
// hexadecimal digits, streamed over at most kPresentationLimit + 1 bytes. Throws Error:
// openRegularFile's failures, the read and close failures joined, or "PPTX exceeds 256 MiB
// limit" for a larger file.
std::string fileHash(const std::string& path);

}  // namespace tessel::pptxcheck
