/*
 * Tests the JSON writer, the parser and the typed member readers. The writer's output has to be
 * canonical, with sorted keys, no spaces and a fixed choice of escapes, so equal values give
 * identical bytes, and parsing that output must return the original value. Bad input is reported
 * in two ways: writeJson and parseJson throw JsonError, while the member readers return none.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tessel::base {
namespace {

TEST(WriteJsonTest, CompactWithSortedKeys) {
  // Keys sort by byte value, so the capital C comes before a and b at the top level.
  Json value = Json::parse(R"({"b": [1, 2.5, true, null], "a": {"z": "", "m": -3}, "C": {}})");
  EXPECT_EQ(writeJson(value), R"({"C":{},"a":{"m":-3,"z":""},"b":[1,2.5,true,null]})");
}

// One string and the JSON text expected for it, the surrounding quotes included; name becomes the
// suffix of the generated test.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string written;
};

class WriteJsonEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(WriteJsonEscapeTest, EscapesStringsAndParsesBack) {
  const Json value = GetParam().text;
  const std::string written = writeJson(value);
  EXPECT_EQ(written, GetParam().written);
  EXPECT_EQ(parseJson(written), value);
}

// Besides what JSON requires, the writer escapes the slash and the line separators U+0085, U+2028
// and U+2029; DEL and other non-ASCII characters stay raw. The Nel literal is split before its b
// because a hex escape would otherwise take the b as another digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteJsonEscapeTest,
    ::testing::Values(
        EscapeCase{"Slash", "a/b", R"("a\/b")"},
        EscapeCase{"BackslashThenSlash", "\\/", R"("\\\/")"},
        EscapeCase{"Quote", "\"", R"("\"")"},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        EscapeCase{"OtherControls", std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        EscapeCase{"DeleteIsRaw", "\x7f", "\"\x7f\""},
        EscapeCase{"Nel", "a\xC2\x85" "b", R"("a\u0085b")"},
        EscapeCase{"LineSeparator", "\xE2\x80\xA8", R"("\u2028")"},
        EscapeCase{"ParagraphSeparator", "\xE2\x80\xA9", R"("\u2029")"},
        EscapeCase{"OtherNonAsciiRaw", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteJsonTest, KeysAreEscapedAndSortedByTheirUnescapedBytes) {
  // Sorting the escaped text instead would put "a0" before "a\/b".
  Json value = {{"a0", 2}, {"a\xE2\x80\xA8", 3}, {"a/b", 1}};
  // The second bytes decide the order: the slash is 0x2F, the digit 0 is 0x30, and U+2028 starts
  // with 0xE2.
  EXPECT_EQ(writeJson(value), R"({"a\/b":1,"a0":2,"a\u2028":3})");
}

TEST(WriteJsonTest, ByteIdenticalEachTimeAndParsesBackEqual) {
  // The numbers include the smallest signed and the largest unsigned 64-bit integer, which would
  // lose digits if they passed through a double.
  Json value = {
      {"url", "https://tessel.example/docs.html?lang=ja#connect-claude"},
      {"numbers", {0, -1, std::numeric_limits<std::int64_t>::min(),
                   std::numeric_limits<std::uint64_t>::max(), 0.1, 1e300, -2.0}},
      {"nested", {{"z", {{"y", {{"x", Json::array()}}}}}, {"a", nullptr}}},
      {"text", "line\xE2\x80\xA8next\r\n\"quoted\" \\ \xC2\x85 \xE6\x97\xA5\xE6\x9C\xAC"},
  };
  const std::string first = writeJson(value);
  EXPECT_EQ(writeJson(value), first);
  EXPECT_EQ(writeJson(parseJson(first)), first);
  EXPECT_EQ(parseJson(first), value);
}

TEST(WriteJsonTest, InvalidUtf8Throws) {
  // Bad bytes are refused in a bare string, in a member's value and in a key. The three samples
  // are a byte that UTF-8 does not use, an encoded surrogate and an overlong slash.
  EXPECT_THROW(writeJson(Json("bad \xFF")), JsonError);
  EXPECT_THROW(writeJson(Json{{"k", "\xED\xA0\x80"}}), JsonError);
  EXPECT_THROW(writeJson(Json{{"\xC0\xAF", 1}}), JsonError);
}

TEST(WriteJsonTest, ValuesWithoutJsonFormThrow) {
  EXPECT_THROW(writeJson(Json::binary({1, 2})), JsonError);
}

TEST(ParseJsonTest, MalformedTextThrowsWithParserDescription) {
  // These are an empty text, an unclosed object, a missing value, a trailing comma, an invalid
  // byte in a string, and extra text after a complete value.
  for (std::string_view text : {"", "{", "{\"a\":}", "[1,]", "\"\xFF\"", "{} x"}) {
    try {
      parseJson(text);
      // Reached only when parseJson returned instead of throwing.
      ADD_FAILURE() << "parsed: " << text;
    } catch (const JsonError& error) {
      EXPECT_NE(std::string(error.what()).find("parse error"), std::string::npos) << error.what();
    }
  }
}

TEST(ParseJsonTest, AcceptsEscapedSlashAndSeparators) {
  EXPECT_EQ(parseJson(R"({"a":"\/\u2028"})"), (Json{{"a", "/\xE2\x80\xA8"}}));
}

TEST(JsonMemberTest, TypedReads) {
  // The member big is 2^64 - 1, which fits an unsigned but not a signed 64-bit integer.
  const Json object = parseJson(R"({
    "s": "text", "b": false, "i": -42, "u": 42, "big": 18446744073709551615, "f": 1.5,
    "whole": 2.0, "o": {"k": 1}, "a": [1], "n": null
  })");
  EXPECT_EQ(stringMember(object, "s"), "text");
  EXPECT_EQ(boolMember(object, "b"), false);
  EXPECT_EQ(int64Member(object, "i"), -42);
  EXPECT_EQ(int64Member(object, "u"), 42);
  EXPECT_EQ(objectMember(object, "o"), (Json{{"k", 1}}));
  EXPECT_EQ(arrayMember(object, "a"), Json::array({1}));

  // Absent, null and every wrong type read as none.
  for (const char* key : {"missing", "n", "b", "i", "o", "a"}) {
    EXPECT_EQ(stringMember(object, key), std::nullopt) << key;
  }
  for (const char* key : {"missing", "n", "s", "i"}) {
    EXPECT_EQ(boolMember(object, key), std::nullopt) << key;
  }
  // The member whole is 2.0: it counts as a floating-point number even though its value is
  // integral. The member big must give none, not a wrapped negative number.
  for (const char* key : {"missing", "n", "s", "b", "f", "whole", "big"}) {
    EXPECT_EQ(int64Member(object, key), std::nullopt) << key;
  }
  for (const char* key : {"missing", "n", "a", "s"}) {
    EXPECT_EQ(objectMember(object, key), std::nullopt) << key;
  }
  for (const char* key : {"missing", "n", "o", "s"}) {
    EXPECT_EQ(arrayMember(object, key), std::nullopt) << key;
  }
}

TEST(JsonMemberTest, NonObjectHasNoMembers) {
  // An array, a string and null are asked for members in turn; each must answer none without
  // throwing.
  EXPECT_EQ(stringMember(Json::array({"s"}), "s"), std::nullopt);
  EXPECT_EQ(stringMember(Json("s"), "s"), std::nullopt);
  EXPECT_EQ(int64Member(Json(), "i"), std::nullopt);
}

}  // namespace
}  // namespace tessel::base
