#include "config/service/managed_environment.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "base/testing/case_name.h"

namespace tessel::config {
namespace {

using Values = std::map<std::string, std::string>;

// One line of a KEY=VALUE file and what the grammar makes of it.
struct LineCase {
  std::string line;
  // The key the line assigns; none when the line says nothing.
  std::optional<std::string> key;
  // The decoded value of the text right of the first '='.
  std::string value;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << ::testing::PrintToString(c.line); }

class GrammarTest : public ::testing::TestWithParam<LineCase> {};

// The three entry points must agree: parseValues reads the line as assignmentKey names it and
// decodeShellValue decodes it.
TEST_P(GrammarTest, LineReadsAsGolden) {
  const LineCase& c = GetParam();
  EXPECT_EQ(ManagedEnvironment::assignmentKey(c.line), c.key);
  Values expected;
  if (c.key) expected[*c.key] = c.value;
  EXPECT_EQ(ManagedEnvironment::parseValues(c.line), expected);
  if (c.key) {
    std::string raw = c.line.substr(c.line.find('=') + 1);
    EXPECT_EQ(ManagedEnvironment::decodeShellValue(raw), c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, GrammarTest,
    ::testing::Values(
        // Lines that say nothing.
        LineCase{"", std::nullopt, ""}, LineCase{" \t \u3000", std::nullopt, ""},
        LineCase{"# KEY=value", std::nullopt, ""}, LineCase{"  \t# KEY=value", std::nullopt, ""},
        LineCase{"KEY value", std::nullopt, ""},
        // Keys outside [A-Z_][A-Z0-9_]*.
        LineCase{"key=value", std::nullopt, ""}, LineCase{"Key=value", std::nullopt, ""},
        LineCase{"1KEY=value", std::nullopt, ""}, LineCase{"MY-KEY=value", std::nullopt, ""},
        LineCase{"=value", std::nullopt, ""}, LineCase{"MY KEY=value", std::nullopt, ""},
        LineCase{"KEY\u200B=value", std::nullopt, ""}, LineCase{"K\u00C9Y=value", std::nullopt, ""},
        LineCase{"_=value", "_", "value"}, LineCase{"_K9=value", "_K9", "value"},
        // The export prefix is the word and exactly one space; the rest is trimmed again.
        LineCase{"KEY=value", "KEY", "value"}, LineCase{"export KEY=value", "KEY", "value"},
        LineCase{"export  KEY=value", "KEY", "value"},
        LineCase{"export \u00A0KEY=value", "KEY", "value"},
        LineCase{"export\tKEY=value", std::nullopt, ""},
        LineCase{"EXPORT KEY=value", std::nullopt, ""},
        LineCase{"export=value", std::nullopt, ""}, LineCase{"export =value", std::nullopt, ""},
        // Blanks around the key and the value vanish; every Unicode space separator counts.
        LineCase{"KEY = value", "KEY", "value"}, LineCase{"\tKEY\t=\tvalue\t", "KEY", "value"},
        LineCase{"\u00A0KEY\u00A0=value", "KEY", "value"},
        LineCase{"\u3000KEY\u3000=\u3000value\u3000", "KEY", "value"},
        LineCase{"KEY=", "KEY", ""}, LineCase{"KEY=   ", "KEY", ""},
        // The first '=' ends the key; a '#' after the value is text.
        LineCase{"KEY=a=b", "KEY", "a=b"}, LineCase{"KEY=value # note", "KEY", "value # note"},
        LineCase{"KEY=#value", "KEY", "#value"},
        // Quotes and escapes.
        LineCase{"KEY='it'\\''s'", "KEY", "it's"}, LineCase{"KEY='a\\b'", "KEY", "a\\b"},
        LineCase{"KEY=a\\ b", "KEY", "a b"}, LineCase{"KEY=\"a\\\"b\"", "KEY", "a\"b"},
        LineCase{"KEY=\"a\\\\b\"", "KEY", "a\\b"}, LineCase{"KEY=\"it's\"", "KEY", "it's"},
        LineCase{"KEY='say \"hi\"'", "KEY", "say \"hi\""},
        LineCase{"KEY=a'b c'\"d\"", "KEY", "ab cd"}, LineCase{"KEY=' padded '", "KEY", " padded "},
        LineCase{"KEY=  'x'  ", "KEY", "x"}, LineCase{"KEY=''", "KEY", ""},
        LineCase{"KEY=\"\"", "KEY", ""}, LineCase{"KEY=\\'", "KEY", "'"},
        LineCase{"KEY='caf\u00E9 \u20AC'", "KEY", "caf\u00E9 \u20AC"},
        LineCase{"KEY=\\\u00E9", "KEY", "\u00E9"},
        // Unclosed quotes end the value; a final backslash stays, quoted or not.
        LineCase{"KEY='abc", "KEY", "abc"}, LineCase{"KEY=\"abc", "KEY", "abc"},
        LineCase{"KEY=abc\\", "KEY", "abc\\"}, LineCase{"KEY=\"abc\\", "KEY", "abc\\"},
        LineCase{"KEY='abc\\", "KEY", "abc\\"},
        // Nothing is expanded.
        LineCase{"KEY=$HOME ~ `id` \\n", "KEY", "$HOME ~ `id` n"}),
    [](const auto& info) { return ::tessel::testing::caseName(info.index, info.param.line); });

// A whole text and the map it reads as.
struct TextCase {
  const char* name;
  std::string text;
  Values expected;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

class TextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextTest, ReadsAsGolden) {
  EXPECT_EQ(ManagedEnvironment::parseValues(GetParam().text), GetParam().expected);
}

// The same lines joined by `lineBreak`, ending in one too.
std::string linesJoinedBy(const std::string& lineBreak) {
  return "A=1" + lineBreak + "export B='two words'" + lineBreak + "# C=no" + lineBreak +
         lineBreak + "  " + lineBreak + "D=\"x=y\"" + lineBreak;
}

const Values kJoinedValues = {{"A", "1"}, {"B", "two words"}, {"D", "x=y"}};

INSTANTIATE_TEST_SUITE_P(
    Texts, TextTest,
    ::testing::Values(
        TextCase{"empty", "", {}},
        TextCase{"blanks comments and empty lines", "\n  \t\n# A=1\n\n   # B=2\n\n", {}},
        TextCase{"last assignment wins", "A=1\nB=2\nexport A=3\n", {{"A", "3"}, {"B", "2"}}},
        TextCase{"broken lines are skipped", "A=1\nbad line\nb=2\nC=3", {{"A", "1"}, {"C", "3"}}},
        TextCase{"LF", linesJoinedBy("\n"), kJoinedValues},
        TextCase{"CR LF", linesJoinedBy("\r\n"), kJoinedValues},
        TextCase{"CR", linesJoinedBy("\r"), kJoinedValues},
        TextCase{"VT", linesJoinedBy("\v"), kJoinedValues},
        TextCase{"FF", linesJoinedBy("\f"), kJoinedValues},
        TextCase{"NEL", linesJoinedBy("\u0085"), kJoinedValues},
        TextCase{"U+2028", linesJoinedBy("\u2028"), kJoinedValues},
        TextCase{"U+2029", linesJoinedBy("\u2029"), kJoinedValues},
        // A break inside quotes still ends the line: the reader splits before it unquotes, so
        // the rest is an assignment of its own.
        TextCase{"break inside quotes", "A='x\u2028B=y'", {{"A", "x"}, {"B", "y"}}}),
    ::tessel::testing::NamedCase());

}  // namespace
}  // namespace tessel::config
