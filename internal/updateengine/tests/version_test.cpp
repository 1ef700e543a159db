/*
 * Fixes how version text is normalized, validated, recognized as a product version and ordered.
 * Normalizing and validating accept loose input such as outer spaces, while the product form is a
 * strict three-number one.
 */
#include "internal/updateengine/version.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace tessel::updateengine {
namespace {

TEST(NormalizeVersionTest, TrimsAndPutsOneV) {
  // At most one lowercase v is taken off before one is put on, so vv1 stays vv1 and V1.0 becomes
  // vV1.0. Input with nothing left after that gives an empty string, not a lone v.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "v1.2.3"}, {" 1.2.3\n", "v1.2.3"}, {"v1.2.3", "v1.2.3"}, {"vv1", "vv1"},
      {"v", ""},           {"  ", ""},             {"", ""},             {"V1.0", "vV1.0"},
  };
  for (const auto& [input, normalized] : cases) EXPECT_EQ(NormalizeVersion(input), normalized) << input;
}

TEST(ValidateVersionTest, RefusesWithTheVersionAsPassed) {
  // In the no-break space row the escape takes exactly four hex digits, so the 3 after it is a
  // character of its own.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"v1.2.3", std::nullopt},
      {" 1.2.3-beta+7 ", std::nullopt},
      {"1.2.3.", "version cannot end with a dot: \"1.2.3.\""},
      {"1.2 3", "version contains whitespace or control characters: \"1.2 3\""},
      {"1.2\u00a03", "version contains whitespace or control characters: \"1.2\\u00a03\""},
      {"1.2\x7f", "version contains whitespace or control characters: \"1.2\\x7f\""},
      {"1/2", "version contains path-unsafe characters: \"1/2\""},
      {"1\\2", "version contains path-unsafe characters: \"1\\\\2\""},
      {"a<b", "version contains path-unsafe characters: \"a<b\""},
      {"1.2?", "version contains path-unsafe characters: \"1.2?\""},
      {"v", "version is required"},
      {" \t", "version is required"},
  };
  for (const auto& [version, error] : cases) {
    try {
      ValidateVersion(version);
      EXPECT_FALSE(error) << version;
    } catch (const std::exception& thrown) {
      EXPECT_EQ(thrown.what(), error.value_or("no error")) << version;
    }
  }
}

TEST(ProductVersionTest, FormAndOrder) {
  EXPECT_TRUE(isProductVersion("0.10.0"));
  EXPECT_FALSE(isProductVersion("01.1.1"));
  EXPECT_FALSE(isProductVersion("1.1"));
  EXPECT_FALSE(isProductVersion("1.1.1.1"));
  EXPECT_FALSE(isProductVersion("1.+1.1"));
  EXPECT_FALSE(isProductVersion("v1.1.1"));

  // The parts compare as numbers: 10 is above 9, though as text 1.4.10 would sort before 1.4.9. A
  // leading v is allowed here, unlike in isProductVersion.
  EXPECT_TRUE(isHigherProductVersion("1.4.10", "1.4.9"));
  EXPECT_TRUE(isHigherProductVersion("v2.0.0", "1.99.99"));
  EXPECT_FALSE(isHigherProductVersion("1.5.0", "v1.5.0"));
  EXPECT_FALSE(isHigherProductVersion("1.4.9", "1.4.10"));
  // The first parts are the largest unsigned 64-bit value and the one below it. A signed 64-bit
  // integer could not hold them, and a double would round both to the same number.
  EXPECT_TRUE(isHigherProductVersion("18446744073709551615.0.0", "18446744073709551614.9.9"));
}

}  // namespace
}  // namespace tessel::updateengine
