/*
 * Pins down by example how release numbers, integrity texts and base64 are accepted or refused.
 * Each test sets good texts beside near misses, and the integrity test first decodes its own
 * samples to prove their sizes before it relies on them.
 */
#include "coding-agent-helper/package_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "coding-agent-helper/strict_base64.h"

namespace tessel::coding_agent_helper {
namespace {

TEST(StrictBase64Test, DecodesOnlyCanonicalStandardBase64) {
  EXPECT_EQ(decodeBase64Strict(""), "");
  EXPECT_EQ(decodeBase64Strict("Zg=="), "f");
  EXPECT_EQ(decodeBase64Strict("Zm8="), "fo");
  EXPECT_EQ(decodeBase64Strict("Zm9v"), "foo");
  EXPECT_EQ(decodeBase64Strict("+/+/"), std::string("\xfb\xff\xbf"));
  // "Zh==" and "Zm9=" have the right shape but leave non-zero bits behind the last byte: 'h' is 33
  // (100001), whose low four bits must be zero, as in 'g' (100000).
  for (const char* refused : {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Z=g=", "-_-_", "Zm9v\n",
                              " Zm9v", "Zm 9v"}) {
    EXPECT_EQ(decodeBase64Strict(refused), std::nullopt) << refused;
  }
}

TEST(PackageTextsTest, PlainReleaseNumbers) {
  for (const char* plain : {"1.2.3", "0.0.0", "10.200.3000"}) EXPECT_TRUE(isPlainRelease(plain)) << plain;
  for (const char* refused : {"1.02.3", "v1.2.3", "1.2", "1.2.3-beta.1", "1.2.3+build", "1.2.3.4", "01.2.3", "1..3",
                              "", "1.2.3 ", "a.b.c", "1.2.-3"}) {
    EXPECT_FALSE(isPlainRelease(refused)) << refused;
  }
}

TEST(PackageTextsTest, Sha512IntegrityOfExactlySixtyFourBytes) {
  // 86 digits carry 516 bits: 64 bytes and four spare bits, zero because 'A' is 0.
  std::string bytes64 = std::string(86, 'A') + "==";
  ASSERT_EQ(decodeBase64Strict(bytes64)->size(), 64u);
  EXPECT_TRUE(isSha512Integrity("sha512-" + bytes64));
  std::string bytes32 = std::string(43, 'A') + "=";
  ASSERT_EQ(decodeBase64Strict(bytes32)->size(), 32u);
  EXPECT_FALSE(isSha512Integrity("sha512-" + bytes32));
  EXPECT_FALSE(isSha512Integrity("sha256-" + bytes64));
  EXPECT_FALSE(isSha512Integrity("sha1-" + bytes64));
  EXPECT_FALSE(isSha512Integrity("SHA512-" + bytes64));
  EXPECT_FALSE(isSha512Integrity("sha512-" + bytes64.substr(0, 86)));
  EXPECT_FALSE(isSha512Integrity("sha512-" + bytes64 + " sha1-abc="));
}

}  // namespace
}  // namespace tessel::coding_agent_helper
