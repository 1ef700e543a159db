#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// A page image is decoded only when it has at most this many pixels (4096 × 4096).
inline constexpr std::int64_t kPngPixelLimit = 16 * 1024 * 1024;

// What the checker records of a page image that passed.
struct PngFacts {
  std::string path;
  // 64 lower-case hexadecimal digits of the file's bytes.
  std::string sha256;
  std::int64_t width = 0;
  std::int64_t height = 0;

  bool operator==(const PngFacts&) const = default;
};

// Reads the image at `path` once (readBounded at 16 MiB), decodes it completely
// (decodePngFully) and hashes its bytes. Throws Error: readBounded's failures ("file exceeds
// limit"), the decoder's, or "PNG dimensions exceed limit".
PngFacts inspectPNG(const std::string& path);

// The image's size after a complete decode of `bytes` with libpng, which reads nothing but
// `bytes`: the header first; more than `pixelLimit` pixels is "PNG dimensions exceed limit"
// before any pixel is decoded; then every row (every interlace pass) into one row buffer and the
// end of the stream. Ancillary chunks are skipped unread. Throws Error with libpng's message.
std::pair<std::int64_t, std::int64_t> decodePngFully(std::string_view bytes, std::int64_t pixelLimit);

}  // namespace tessel::pptxcheck
