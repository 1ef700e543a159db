/*
 * Checks hex coding and SHA-256 against fixed values, and the layout and freshness of generated
 * UUIDs.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/uuid.h"

namespace tessel::base {
namespace {

TEST(HexTest, EncodesLowerCaseAndDecodesEitherCase) {
  // The explicit length is needed because the first byte is NUL, which would otherwise end the
  // string at once.
  const std::string bytes("\x00\x0f\xab\xff", 4);
  EXPECT_EQ(hexEncode(bytes), "000fabff");
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexDecode("000fabff"), bytes);
  EXPECT_EQ(hexDecode("000FABFF"), bytes);
  EXPECT_EQ(hexDecode(""), "");
  // An odd number of digits or a character that is not a hex digit yields none, not a partial
  // result.
  EXPECT_EQ(hexDecode("abc"), std::nullopt);
  EXPECT_EQ(hexDecode("0g"), std::nullopt);
}

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256("abc").size(), 32u);
  EXPECT_EQ(hexEncode(sha256("abc")), sha256Hex("abc"));
}

TEST(Sha256Test, IncrementalMatchesOneShot) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 hasher;
  // Uneven pieces and an empty one must hash the same as the whole text.
  hasher.update(text.substr(0, 5));
  hasher.update("");
  hasher.update(text.substr(5));
  EXPECT_EQ(hexEncode(hasher.finish()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // finish ends the hasher's use: a later update throws.
  EXPECT_THROW(hasher.update("x"), std::logic_error);
}

TEST(UuidTest, UpperCaseVersionFourAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 16; ++i) {
    const std::string uuid = makeUuid();
    ASSERT_EQ(uuid.size(), 36u) << uuid;
    for (std::size_t j = 0; j < uuid.size(); ++j) {
      // These dashes give groups of 8, 4, 4, 4 and 12 digits.
      if (j == 8 || j == 13 || j == 18 || j == 23) {
        EXPECT_EQ(uuid[j], '-') << uuid;
      } else {
        EXPECT_TRUE((uuid[j] >= '0' && uuid[j] <= '9') || (uuid[j] >= 'A' && uuid[j] <= 'F'))
            << uuid;
      }
    }
    EXPECT_EQ(uuid[14], '4') << uuid;
    // The variant's top two bits are 10, which leaves 8, 9, A or B for this digit.
    EXPECT_NE(std::string("89AB").find(uuid[19]), std::string::npos) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
}  // namespace tessel::base
