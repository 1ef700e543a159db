#include "pptxcheck/png_check.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "pptxcheck/error.h"
#include "pptxcheck/read_bounded.h"
#include "pptxcheck/sha256.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

// libpng's own caps on what a hostile file can make it hold: chunks kept in memory and the size
// of one ancillary chunk. The pixel check decides the image size, so the user limits are wide.
constexpr png_uint_32 kWidestSide = 0x7fffffff;
constexpr png_uint_32 kChunkCacheMax = 128;
constexpr png_alloc_size_t kChunkMallocMax = 8 * 1024 * 1024;

enum class PngOutcome { decoded, failed, tooLarge };

// Everything decodeInto touches that must survive a longjmp: plain data only.
struct PngDecoding {
  const unsigned char* data;
  std::size_t size;
  std::size_t offset;
  std::int64_t pixelLimit;
  png_uint_32 width;
  png_uint_32 height;
  png_bytep row;
  char message[256];
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* decoding = static_cast<PngDecoding*>(png_get_io_ptr(png));
  if (decoding->size - decoding->offset < length) png_error(png, kPngDataEnds);
  std::memcpy(out, decoding->data + decoding->offset, length);
  decoding->offset += length;
}

[[noreturn]] void keepError(png_structp png, png_const_charp message) {
  auto* decoding = static_cast<PngDecoding*>(png_get_error_ptr(png));
  std::snprintf(decoding->message, sizeof decoding->message, "%s", message);
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// The one function that holds a setjmp: libpng leaves it by longjmp on any error, so it owns
// no C++ object and keeps what it allocated in `d`.
PngOutcome decodeInto(PngDecoding* d) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, keepError, ignoreWarning);
  if (png == nullptr) {
    std::snprintf(d->message, sizeof d->message, "libpng unavailable");
    return PngOutcome::failed;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    if (d->row != nullptr) png_free(png, d->row);
    d->row = nullptr;
    png_destroy_read_struct(&png, &info, nullptr);
    if (d->message[0] == '\0') std::snprintf(d->message, sizeof d->message, "libpng failed");
    return PngOutcome::failed;
  }
  png_set_read_fn(png, d, readFromMemory);
  png_set_user_limits(png, kWidestSide, kWidestSide);
  png_set_chunk_cache_max(png, kChunkCacheMax);
  png_set_chunk_malloc_max(png, kChunkMallocMax);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  d->width = png_get_image_width(png, info);
  d->height = png_get_image_height(png, info);
  if (d->width == 0 || d->height == 0 ||
      static_cast<std::int64_t>(d->width) * d->height > d->pixelLimit) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngOutcome::tooLarge;
  }
  int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  d->row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < d->height; ++y) png_read_row(png, d->row, nullptr);
  }
  png_read_end(png, nullptr);
  png_free(png, d->row);
  d->row = nullptr;
  png_destroy_read_struct(&png, &info, nullptr);
  return PngOutcome::decoded;
}

}  // namespace

std::pair<std::int64_t, std::int64_t> decodePngFully(std::string_view bytes, std::int64_t pixelLimit) {
  PngDecoding decoding{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0,
                       pixelLimit, 0, 0, nullptr, {}};
  switch (decodeInto(&decoding)) {
    case PngOutcome::decoded:
      return {decoding.width, decoding.height};
    case PngOutcome::tooLarge:
      throw Error(kPngDimensionsExceedLimit);
    case PngOutcome::failed:
      break;
  }
  throw Error(decoding.message);
}

PngFacts inspectPNG(const std::string& path) {
  std::string bytes = readBounded(path, kReadBackLimit);
  auto [width, height] = decodePngFully(bytes, kPngPixelLimit);
  Sha256 hash;
  hash.update(bytes);
  return {path, hash.hexDigest(), width, height};
}

}  // namespace tessel::pptxcheck
