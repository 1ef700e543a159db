/*
 * Pins down how failures are worded and combined, since their messages end up word for word in the
 * checker's output and report. Wrapping puts context in front of one failure, joining lists
 * several on lines of their own, and throwing happens only if a failure is present. Quoting gives
 * names from a package a printable form before they enter a message.
 */
#include "pptxcheck/error.h"

#include <gtest/gtest.h>

#include "pptxcheck/quote.h"

namespace tessel::pptxcheck {
namespace {

TEST(PptxError, WrapPutsContextColonAndBlankBeforeTheInnerMessage) {
  Error inner("PPTX exceeds 256 MiB limit");
  EXPECT_EQ(wrap("read source", inner).message(), "read source: PPTX exceeds 256 MiB limit");
  // The context goes in front once; the lines after the first get no prefix.
  EXPECT_EQ(wrap("copy snapshot", Error("a\nb")).message(), "copy snapshot: a\nb");
}

TEST(PptxError, JoinListsPresentFailuresOnePerLineInOrder) {
  EXPECT_FALSE(join({}));
  EXPECT_FALSE(join({std::nullopt, std::nullopt}));
  auto one = join({std::nullopt, Error("only")});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->message(), "only");
  // Three failures give four lines, because the second brings a line feed of its own and is not
  // escaped.
  auto three = join({Error("first"), std::nullopt, Error("second\nline"), Error("third")});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->message(), "first\nsecond\nline\nthird");
  // An empty message is still a failure, and keeps its (empty) line.
  auto empty = join({Error(""), Error("after")});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message(), "\nafter");
}

TEST(PptxError, ThrowJoinedThrowsOnlyWhenAFailureIsPresent) {
  EXPECT_NO_THROW(throwJoined({std::nullopt}));
  try {
    throwJoined({Error("close failed"), Error("regular file required")});
    // Reached only if nothing was thrown, which would otherwise pass unnoticed.
    FAIL() << "no throw";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "close failed\nregular file required");
  }
  EXPECT_EQ(failureOf([] { throw Error("x"); })->message(), "x");
  EXPECT_FALSE(failureOf([] {}));
}

TEST(PptxError, QuoteEscapesAsGoDoes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"ppt/slides/slide1.xml", R"("ppt/slides/slide1.xml")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xC3\xA9 \xE6\x97\xA5", "\"caf\xC3\xA9 \xE6\x97\xA5\""},
      {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},
      {"\xC2\x85", R"("\u0085")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"bad\xFF", R"("bad\xff")"},
      {"\xC3", R"("\xc3")"},
      {"\xC0\xAF", R"("\xc0\xaf")"},
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.text), c.quoted) << c.quoted;
}

TEST(PptxError, WithQuotedFillsTheOneMarker) {
  EXPECT_EQ(withQuoted("ambiguous ZIP part %q", "a\\b"), R"(ambiguous ZIP part "a\\b")");
  EXPECT_EQ(withQuoted("XML part exceeds 16 MiB: %q", "x"), R"(XML part exceeds 16 MiB: "x")");
}

}  // namespace
}  // namespace tessel::pptxcheck
