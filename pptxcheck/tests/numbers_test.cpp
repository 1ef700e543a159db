/*
 * Fixes the accepted grammar and range of parseInteger and parseFiniteDouble with tables of texts.
 * A row holds either the expected value or nullopt, which means that an Error must be thrown. Both
 * parsers take one leading sign and refuse surrounding spaces.
 */
#include "pptxcheck/numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

TEST(PptxNumbers, IntegersAreSignedDecimalWithinSixtyFourBits) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string text;
    std::optional<std::int64_t> value;
  };
  // Both ends of the range are tested from each side: 9223372036854775807 parses and the next
  // number up throws. Leading zeros do not switch to octal, so "007" is 7.
  const Case cases[] = {
      {"0", 0},
      {"12192000", 12192000},
      {"+2", 2},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", kMax},
      {"-9223372036854775808", kMin},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1.0", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1_000", std::nullopt},
      {"abc", std::nullopt},
  };
  for (const auto& c : cases) {
    // Tests whether a value is present, not whether it is non-zero, so the row for "0" is still
    // compared.
    if (c.value) {
      EXPECT_EQ(parseInteger(c.text), *c.value) << c.text;
    } else {
      EXPECT_THROW(parseInteger(c.text), Error) << c.text;
    }
  }
}

TEST(PptxNumbers, IntegerFailuresNameTheText) {
  auto failure = failureOf([] { parseInteger("abc"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), R"(invalid integer "abc")");
  // Well-formed but too large, and reported with a different message from text that is no integer.
  failure = failureOf([] { parseInteger("99999999999999999999"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), R"(integer out of range "99999999999999999999")");
}

TEST(PptxNumbers, DoublesAreFiniteWithNothingAround) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  // Overflow such as "1e400" is an error and does not become infinity. Digits may be absent on one
  // side of the point, but not altogether, as "e5" shows.
  const Case cases[] = {
      {"1", 1.0},
      {"0.25", 0.25},
      {"-3.5", -3.5},
      {"+2", 2.0},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"NaN", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-Infinity", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1,5", std::nullopt},
      {"0x1p3", std::nullopt},
      {"e5", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.value) {
      EXPECT_DOUBLE_EQ(parseFiniteDouble(c.text), *c.value) << c.text;
    } else {
      EXPECT_THROW(parseFiniteDouble(c.text), Error) << c.text;
    }
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
