#include "standins/quirecli/png_image.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>
#include <vector>

namespace tessel::standins {
namespace {

constexpr std::uint32_t kPngMaxSide = 0x7fffffff;

void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void noFlush(png_structp) {}

// libpng leaves by longjmp on an error; nothing with a destructor may live in this frame's
// reach between setjmp and the end, so the caller owns the row and the output.
bool writePng(std::string* out, const std::vector<png_byte>* row, std::uint32_t width,
              std::uint32_t height, bool interlaced) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, appendBytes, noFlush);
  // Tests need images beyond libpng's default million-pixel side.
  png_set_user_limits(png, kPngMaxSide, kPngMaxSide);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_GRAY,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, const_cast<png_bytep>(row->data()));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::string pngImage(std::uint32_t width, std::uint32_t height, bool interlaced) {
  if (width == 0 || height == 0 || width > kPngMaxSide || height > kPngMaxSide) {
    throw std::runtime_error("PNG dimensions out of range");
  }
  std::vector<png_byte> row(width, 0x80);
  std::string out;
  if (!writePng(&out, &row, width, height, interlaced)) {
    throw std::runtime_error("libpng could not write the image");
  }
  return out;
}

}  // namespace tessel::standins
