#pragma once

#include <cstdint>
#include <string>

namespace tessel::pptxcheck {

// The answers and images the checker reads back are at most this large.
inline constexpr std::uint64_t kReadBackLimit = 16 * 1024 * 1024;

// The whole content of the regular file at `path` when it holds at most `limit` bytes: reads at
// most limit + 1 bytes, then closes the file (read and close failures joined). Throws Error,
// "file exceeds limit" for a larger file and openRegularFile's failures.
std::string readBounded(const std::string& path, std::uint64_t limit);

}  // namespace tessel::pptxcheck
