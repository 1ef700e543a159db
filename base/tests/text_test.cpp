/*
 * Tests the UTF-8 functions and the text helpers built around code points: character classes, line
 * splitting, trimming and ASCII lowercasing. Validation is strict, while forEachCodePoint accepts
 * damaged text and reports replacement characters. The helpers work on whole characters, so a
 * stray byte that resembles part of a blank or a line break must not count as one. Larger sets of
 * inputs are tables, whose name field becomes the suffix of the generated test.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::base {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

class Utf8ValidityTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ValidityTest, StrictValidation) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(isValidUtf8(c.bytes), c.valid);
  // decodeUtf8 must agree with isValidUtf8 on every row, giving none for the same inputs.
  EXPECT_EQ(decodeUtf8(c.bytes).has_value(), c.valid);
}

// The valid rows sit on the edges of each length: C2 80 is U+0080, the first that needs two bytes,
// and F4 8F BF BF is U+10FFFF, the last code point. The invalid rows lie just past such edges: C0
// AF spells a slash in two bytes, ED A0 80 is the surrogate U+D800, and F4 90 80 80 would be
// U+110000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ValidityTest,
    ::testing::Values(
        Utf8Case{"Empty", "", true},
        Utf8Case{"Ascii", "abc", true},
        Utf8Case{"Nul", std::string("a\0b", 3), true},
        Utf8Case{"TwoByteSmallest", "\xC2\x80", true},
        Utf8Case{"TwoByteLargest", "\xDF\xBF", true},
        Utf8Case{"ThreeByteSmallest", "\xE0\xA0\x80", true},
        Utf8Case{"ThreeByteBeforeSurrogates", "\xED\x9F\xBF", true},
        Utf8Case{"ThreeByteAfterSurrogates", "\xEE\x80\x80", true},
        Utf8Case{"ThreeByteLargest", "\xEF\xBF\xBF", true},
        Utf8Case{"FourByteSmallest", "\xF0\x90\x80\x80", true},
        Utf8Case{"FourByteLargest", "\xF4\x8F\xBF\xBF", true},
        Utf8Case{"OverlongSlash", "\xC0\xAF", false},
        Utf8Case{"OverlongC1", "\xC1\xBF", false},
        Utf8Case{"OverlongThreeByte", "\xE0\x9F\xBF", false},
        Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", false},
        Utf8Case{"HighSurrogate", "\xED\xA0\x80", false},
        Utf8Case{"LowSurrogate", "\xED\xBF\xBF", false},
        Utf8Case{"AboveMax", "\xF4\x90\x80\x80", false},
        Utf8Case{"LeadF5", "\xF5\x80\x80\x80", false},
        Utf8Case{"LeadFF", "\xFF", false},
        Utf8Case{"StrayContinuation", "a\x80", false},
        Utf8Case{"TruncatedTwoByte", "\xC3", false},
        Utf8Case{"TruncatedThreeByte", "\xE2\x80", false},
        Utf8Case{"TruncatedFourByte", "ab\xF0\x9F\x98", false},
        Utf8Case{"BadContinuation", "\xE2\x28\xA1", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8CodecTest, DecodesAndEncodesEachLength) {
  // One code point for each encoded length from one to four bytes, ten bytes in all.
  const std::u32string codePoints = {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'};
  const std::string bytes = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(decodeUtf8(bytes), codePoints);
  std::string encoded;
  for (char32_t c : codePoints) encoded += encodeUtf8(c);
  EXPECT_EQ(encoded, bytes);

  std::u32string visited;
  forEachCodePoint(bytes, [&](char32_t c) { visited.push_back(c); });
  EXPECT_EQ(visited, codePoints);
}

TEST(Utf8CodecTest, UnencodableValuesBecomeReplacementCharacter) {
  // 0xD800 is a surrogate and 0x110000 is one past the last code point. Both come out as EF BF BD,
  // the encoding of U+FFFD.
  EXPECT_EQ(encodeUtf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encodeUtf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8CodecTest, ForEachReportsInvalidBytesAsReplacement) {
  std::u32string visited;
  forEachCodePoint("a\xFF\xE2\x80", [&](char32_t c) { visited.push_back(c); });
  // Each bad byte is reported separately: FF gives one replacement, and the cut-off sequence E2 80
  // gives two, not one.
  EXPECT_EQ(visited, (std::u32string{U'a', U'\uFFFD', U'\uFFFD', U'\uFFFD'}));
}

TEST(Utf8CodecTest, DecodeCodePointReportsLength) {
  const std::string text = "x\xE2\x80\xA8";
  // Offset 1 is the lead byte of a three-byte sequence. Offset 2 falls inside that sequence and
  // offset 4 is the end of the text, so both give none.
  EXPECT_EQ(decodeCodePoint(text, 1), (DecodedCodePoint{U'\u2028', 3}));
  EXPECT_EQ(decodeCodePoint(text, 2), std::nullopt);
  EXPECT_EQ(decodeCodePoint(text, 4), std::nullopt);
}

TEST(CharacterSetTest, Blanks) {
  // U+2000, U+2005 and U+200A sample both ends and the middle of one range. A blank must also pass
  // the combined test but not the line break test.
  for (char32_t c : {U'\t', U' ', U'\u00A0', U'\u1680', U'\u2000', U'\u2005', U'\u200A',
                     U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(isBlank(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(isBlankOrLineBreak(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_FALSE(isLineBreak(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CharacterSetTest, LineBreaks) {
  for (char32_t c : {U'\n', U'\v', U'\f', U'\r', U'\u0085', U'\u2028', U'\u2029'}) {
    EXPECT_TRUE(isLineBreak(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_TRUE(isBlankOrLineBreak(c)) << std::hex << static_cast<unsigned>(c);
    EXPECT_FALSE(isBlank(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// U+1FFF and U+200B enclose the blanks U+2000 to U+200A, U+2027 and U+202A enclose the two
// separators, and U+0084 and U+0086 enclose U+0085. U+0008 and U+000E do the same for tab to
// carriage return, so a range that is off by one fails here.
TEST(CharacterSetTest, NeitherBlankNorLineBreak) {
  // Zero-width space, the next-door neighbours of the ranges, and other controls.
  for (char32_t c : {U'\u200B', U'\u1FFF', U'\u2027', U'\u202A', U'\u0000', U'\u0008',
                     U'\u000E', U'\u001F', U'\u0084', U'\u0086', U'\uFEFF', U'a'}) {
    EXPECT_FALSE(isBlankOrLineBreak(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(CharacterSetTest, ControlsAndLineBreaksInText) {
  using namespace std::string_literals;
  // Tab counts as a control here although isBlank accepts it. U+0080 and U+009F are the two ends
  // of the second control range.
  for (std::string text : {"a\0b"s, "a\tb"s, "\x1F"s, "a\x7F"s, "\u0080"s, "\u009F"s, "a\u2028"s,
                           "\u2029b"s, "a\rb"s}) {
    EXPECT_TRUE(holdsControlOrLineBreak(text)) << ::testing::PrintToString(text);
  }
  // Invalid UTF-8 is not treated as a control: the bytes FF FE pass, as do the no-break space, the
  // zero-width space and the byte order mark.
  for (std::string text : {""s, "eyJhIjoiYiJ9"s, "a b"s, "\u00A0\u200B\uFEFF"s, "\xFF\xFE"s}) {
    EXPECT_FALSE(holdsControlOrLineBreak(text)) << ::testing::PrintToString(text);
  }
}

// A text and the lines expected from it, without their breaks.
struct SplitCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitLinesTest, Splits) { EXPECT_EQ(splitLines(GetParam().text), GetParam().lines); }

// Empty pieces are dropped, so a text made only of breaks gives no lines, and both orders of CR
// and LF give the same two. U+0085 splits only as its full encoding C2 85; a lone 85 byte is
// invalid UTF-8 and stays in its line. Blanks around a line are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitLinesTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OnlyBreaks", "\n\r\n\r", {}},
        SplitCase{"NoBreak", "one", {"one"}},
        SplitCase{"CrLfOnce", "a\r\nb", {"a", "b"}},
        SplitCase{"LoneCr", "a\rb", {"a", "b"}},
        SplitCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "b"}},
        SplitCase{"EmptyPiecesDropped", "\n\na\n\n\nb\n", {"a", "b"}},
        SplitCase{"VerticalTabAndFormFeed", "a\vb\fc", {"a", "b", "c"}},
        SplitCase{"Nel", "a\xC2\x85" "b", {"a", "b"}},
        SplitCase{"LineSeparator", "a\xE2\x80\xA8" "b", {"a", "b"}},
        SplitCase{"ParagraphSeparator", "a\xE2\x80\xA9" "b", {"a", "b"}},
        SplitCase{"BlanksKept", " a \n\tb", {" a ", "\tb"}},
        SplitCase{"RawNelByteIsNotABreak", "a\x85" "b\nc", {"a\x85" "b", "c"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SplitAtTest, KeepsEmptyPieces) {
  // Unlike splitLines, n separators here give n + 1 pieces: two colons give three, and an empty
  // text gives one empty piece.
  EXPECT_EQ(splitAt("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(splitAt(":a:", ':'), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(splitAt("", ':'), (std::vector<std::string>{""}));
  EXPECT_EQ(splitAt("@scope/name", '/'), (std::vector<std::string>{"@scope", "name"}));
}

// One text with both expected results: blanksTrimmed from trimBlanks, allTrimmed from
// trimBlanksAndLineBreaks.
struct TrimCase {
  const char* name;
  std::string text;
  std::string blanksTrimmed;
  std::string allTrimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, Trims) {
  EXPECT_EQ(trimBlanks(GetParam().text), GetParam().blanksTrimmed);
  EXPECT_EQ(trimBlanksAndLineBreaks(GetParam().text), GetParam().allTrimmed);
}

// trimBlanks stops at the first line break, so the spaces inside "\n x \r\n" stay. An invalid byte
// stops both functions: in " \xFF x \xE2\x80 " only the outermost spaces go, and the cut-off
// sequence at the end is left whole. The zero-width space is not a blank and stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimTest,
    ::testing::Values(
        TrimCase{"Empty", "", "", ""},
        TrimCase{"Untouched", "a b", "a b", "a b"},
        TrimCase{"OnlyBlanks", " \t\xC2\xA0", "", ""},
        TrimCase{"BlanksBothEnds", "\t a b\xE3\x80\x80", "a b", "a b"},
        TrimCase{"LineBreaksOnlyByTheSecond", "\n x \r\n", "\n x \r\n", "x"},
        TrimCase{"UnicodeBreaks", "\xE2\x80\xA8x\xC2\x85", "\xE2\x80\xA8x\xC2\x85", "x"},
        TrimCase{"ZeroWidthSpaceKept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
                 "\xE2\x80\x8Bx\xE2\x80\x8B"},
        TrimCase{"InvalidBytesStopTheTrim", " \xFF x \xE2\x80 ", "\xFF x \xE2\x80",
                 "\xFF x \xE2\x80"},
        TrimCase{"InvalidOnly", "\xFF", "\xFF", "\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsciiLowercasedTest, ChangesOnlyAsciiLetters) {
  // The capital É, bytes C3 89, must stay as it is. "@" and "[" are the ASCII neighbours of A and
  // Z, so they catch a letter range that is one too wide.
  EXPECT_EQ(asciiLowercased("HTTPS://Tessel.EXAMPLE/\xC3\x89@[Z]"),
            "https://tessel.example/\xC3\x89@[z]");
}

}  // namespace
}  // namespace tessel::base
