/*
 * Checks the page image inspection with files written to a temporary folder. An accepted image
 * must give back its path, hash and size, a refused one the exact message. Cases sit at the pixel
 * and byte limits and one step past them.
 */
#include "pptxcheck/png_check.h"

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"
#include "pptxcheck/sha256.h"
#include "standins/quirecli/png_image.h"

namespace tessel::pptxcheck {
namespace {

using tessel::standins::pngImage;

std::string hashOf(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

class PngCheckTest : public ::testing::Test {
 protected:
  std::string imageFile(std::string_view bytes) {
    std::string path = folder.path() / "page-1.png";
    tessel::testing::writeFile(path, bytes);
    return path;
  }
  std::string failureFor(std::string_view bytes) {
    std::string path = imageFile(bytes);
    auto failure = failureOf([&] { inspectPNG(path); });
    return failure ? failure->message() : "";
  }

  tessel::testing::TemporaryFolder folder;
};

TEST_F(PngCheckTest, ImagesUpToTheirPixelLimitPassWithSizeAndHash) {
  struct Case {
    std::uint32_t width, height;
    bool interlaced;
  };
  // 4096 x 4096 and 1 x 16,777,216 both reach the limit of 16,777,216 pixels exactly, so the
  // product counts, not a side. In the 1 x 1 interlaced image only the first pass holds a pixel.
  for (Case c : {Case{4096, 4096, false}, Case{1, 16'777'216, false}, Case{33, 17, true},
                 Case{1, 1, true}}) {
    std::string bytes = pngImage(c.width, c.height, c.interlaced);
    std::string path = imageFile(bytes);
    EXPECT_EQ(inspectPNG(path), (PngFacts{path, hashOf(bytes), c.width, c.height}))
        << c.width << "x" << c.height;
  }
}

TEST_F(PngCheckTest, RefusesWhatIsTooLargeCutOrNoPng) {
  std::string small = pngImage(64, 64);
  struct Case {
    std::string name;
    std::string bytes;
    std::string failure;
  };
  // 4097 x 4096 is 4096 pixels too many. The file of zeros is one byte too long and no PNG either,
  // so its message shows that the size is judged first. The 33 bytes of "header only" are the
  // 8-byte signature and the 25-byte header chunk.
  const Case cases[] = {
      {"too many pixels", pngImage(4097, 4096), "PNG dimensions exceed limit"},
      {"too wide for one row", pngImage(16'777'217, 1), "PNG dimensions exceed limit"},
      {"file too large", std::string(16'777'217, '\0'), "file exceeds limit"},
      {"data cut", small.substr(0, small.size() - 20), "unexpected end of PNG data"},
      {"header only", small.substr(0, 33), "unexpected end of PNG data"},
      {"no PNG", "GIF89a not a picture", "Not a PNG file"},
      {"empty", "", "unexpected end of PNG data"},
  };
  for (const Case& c : cases) EXPECT_EQ(failureFor(c.bytes), c.failure) << c.name;
}

TEST_F(PngCheckTest, AFileOfExactly16MiBIsRead) {
  std::string bytes = pngImage(8, 8);
  // Zero bytes after the end of the image do not make it fail.
  bytes.resize(16'777'216, '\0');
  EXPECT_EQ(inspectPNG(imageFile(bytes)).width, 8);
}

}  // namespace
}  // namespace tessel::pptxcheck
