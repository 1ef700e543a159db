/*
 * Pins down the exact bytes that ManagedEnvironment::dataByUpdating produces and the messages it
 * refuses with. Three tables drive the parameterized tests: whole texts before and after a
 * rewrite, the same rewrite with other line breaks, and refusals that show the order of the
 * checks. The single tests cover mixed breaks, quoting read back through parseValues, forbidden
 * characters, encoding and translation. All fixtures share a base that holds a runtime context for
 * the length of one test.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/case_name.h"
#include "base/testing/temporary_folder.h"
#include "config/format.h"
#include "config/messages.h"
#include "config/service/managed_environment.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

using Updates = std::map<std::string, std::string>;
using Keys = std::set<std::string>;

class DataByUpdatingTest : public ::testing::Test {
 protected:
  // Built anew for each test, since GoogleTest creates a fresh fixture object every time. Most
  // expectations compare a refusal with the message constant itself, which works only while the
  // active context leaves messages untranslated.
  testing::TestRuntimeContext context_;
};

// The message dataByUpdating refuses with; empty when it succeeds.
std::string refusal(const std::string& text, const Updates& updates, const Keys& removing) {
  // Only ValidationError is turned into text; another exception escapes and fails the test. The
  // rewritten data is dropped, so this helper shows whether a call was refused, not what it wrote.
  try {
    ManagedEnvironment(text).dataByUpdating(updates, removing);
  } catch (const ValidationError& error) {
    return error.message;
  }
  return "";
}

// One call and its result: `text` is the stored file, `updates` and `removing` are the two
// arguments, and `expected` is the complete output, final line break included.
struct RewriteCase {
  const char* name;
  std::string text;
  Updates updates;
  Keys removing;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the bytes
// of the struct.
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class RewriteTest : public DataByUpdatingTest, public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteTest, GivesGoldenBytes) {
  const RewriteCase& c = GetParam();
  // Comparing whole texts also catches damage to lines that the call should not touch.
  EXPECT_EQ(ManagedEnvironment(c.text).dataByUpdating(c.updates, c.removing), c.expected);
}

// A final LF leaves one empty last line, and appended keys go after it: "A=1\n" plus a port gives
// "A=1\n\nKESTREL_PORT='9000'\n". Empty lines that end the result shrink instead, so an in-place
// update of "KESTREL_PORT=1\n\n\n\n" ends in one LF. New values are written in single quotes, and
// an apostrophe becomes '\'' in the file. The last case shows that dataByUpdating merely drops
// older keys: no MCP apps mode appears in its output, since carrying that value over is the
// controller's work.
INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteTest,
    ::testing::Values(
        RewriteCase{"appended after a last line without LF",
                    "KESTREL_HOST=127.0.0.1",
                    {{"KESTREL_PORT", "9000"}},
                    {},
                    "KESTREL_HOST=127.0.0.1\nKESTREL_PORT='9000'\n"},
        RewriteCase{"the empty line after a final LF stays before appended keys",
                    "KESTREL_HOST=127.0.0.1\n",
                    {{"KESTREL_PORT", "9000"}},
                    {},
                    "KESTREL_HOST=127.0.0.1\n\nKESTREL_PORT='9000'\n"},
        RewriteCase{"a key assigned twice: first line replaced in place, second dropped",
                    "KESTREL_PORT=1\nKESTREL_HOST=h\nexport KESTREL_PORT=2\nA=b\n",
                    {{"KESTREL_PORT", "9000"}},
                    {},
                    "KESTREL_PORT='9000'\nKESTREL_HOST=h\nA=b\n"},
        RewriteCase{"removal drops every assignment, export lines included",
                    "export KESTREL_ACP_AGENT=codex\nA=1\n  KESTREL_ACP_AGENT = claude\nB=2\n",
                    {},
                    {"KESTREL_ACP_AGENT"},
                    "A=1\nB=2\n"},
        RewriteCase{"a replaced line loses export, inline text and old quoting",
                    "export KESTREL_LOG_LEVEL=\"debug\" # verbose for now\n",
                    {{"KESTREL_LOG_LEVEL", "info"}},
                    {},
                    "KESTREL_LOG_LEVEL='info'\n"},
        RewriteCase{"untouched lines come out byte for byte",
                    "# Kestrel\n\n  KESTREL_HOST = \"0.0.0.0\"  \nexport KESTREL_AUTH_TOKEN='k'\n"
                    "not an assignment\nlower=1\n\t\nKESTREL_PORT=1 # old\n# end\n",
                    {{"KESTREL_PORT", "8765"}},
                    {},
                    "# Kestrel\n\n  KESTREL_HOST = \"0.0.0.0\"  \nexport KESTREL_AUTH_TOKEN='k'\n"
                    "not an assignment\nlower=1\n\t\nKESTREL_PORT='8765'\n# end\n"},
        RewriteCase{"several empty lines at the end become one LF",
                    "KESTREL_PORT=1\n\n\n\n",
                    {{"KESTREL_PORT", "2"}},
                    {},
                    "KESTREL_PORT='2'\n"},
        RewriteCase{"empty lines inside the text stay",
                    "A=1\n\n\nKESTREL_PORT=1\n\n",
                    {{"KESTREL_PORT", "2"}},
                    {},
                    "A=1\n\n\nKESTREL_PORT='2'\n"},
        RewriteCase{"appended keys in ascending order",
                    "A=1\n",
                    {{"KESTREL_PORT", "9000"},
                     {"KESTREL_ACP_ENABLED", "true"},
                     {"KESTREL_LOG_LEVEL", "info"}},
                    {},
                    "A=1\n\nKESTREL_ACP_ENABLED='true'\nKESTREL_LOG_LEVEL='info'\n"
                    "KESTREL_PORT='9000'\n"},
        RewriteCase{"an apostrophe is closed, escaped and reopened",
                    "KESTREL_ACP_DEFAULT_PROFILE=codex",
                    {{"KESTREL_ACP_DEFAULT_PROFILE", "it's"}},
                    {},
                    "KESTREL_ACP_DEFAULT_PROFILE='it'\\''s'\n"},
        RewriteCase{"an empty text is one empty line, kept before appended keys",
                    "",
                    {{"KESTREL_PORT", "9000"}},
                    {},
                    "\nKESTREL_PORT='9000'\n"},
        RewriteCase{"the empty value is two apostrophes, in place",
                    "KESTREL_BROWSER_ENABLED=true\n"
                    "KESTREL_BROWSER_CDP_URL=http://127.0.0.1:9222\nX=1",
                    {{"KESTREL_BROWSER_CDP_URL", ""}},
                    {},
                    "KESTREL_BROWSER_ENABLED=true\nKESTREL_BROWSER_CDP_URL=''\nX=1\n"},
        RewriteCase{"nothing to change keeps the text, with a final LF added",
                    "A=1\nB=2",
                    {},
                    {"KESTREL_ORRIN_TOKEN"},
                    "A=1\nB=2\n"},
        RewriteCase{"an empty text stays empty", "", {}, {}, ""},
        RewriteCase{"a text left with empty lines only becomes empty",
                    "\n\nKESTREL_ORRIN_TOKEN=x\n\n",
                    {},
                    {"KESTREL_ORRIN_TOKEN"},
                    ""},
        RewriteCase{"updates and legacy removals together",
                    "KESTREL_MCP_APPS_ENABLED=false\nKESTREL_ACP_AGENT=claude\n"
                    "KESTREL_ACP_COMMAND=c\n"
                    "KESTREL_ACP_ARGS_JSON=[]\nKESTREL_ACP_ENV_FROM_ENV_JSON={}\n"
                    "KESTREL_ACP_ALLOWED_ROOTS=/\nKESTREL_ORRIN_ENDPOINT=e\nKESTREL_ORRIN_TOKEN=t\n"
                    "KESTREL_AUTH_TOKEN=keep\nKESTREL_BROWSER_ENABLED=false\n",
                    {{"KESTREL_BROWSER_ENABLED", "true"}},
                    {"KESTREL_MCP_APPS_ENABLED", "KESTREL_ACP_ALLOWED_ROOTS",
                     "KESTREL_ACP_AGENT", "KESTREL_ACP_COMMAND", "KESTREL_ACP_ARGS_JSON",
                     "KESTREL_ACP_ENV_FROM_ENV_JSON", "KESTREL_ORRIN_ENDPOINT",
                     "KESTREL_ORRIN_TOKEN"},
                    "KESTREL_AUTH_TOKEN=keep\nKESTREL_BROWSER_ENABLED='true'\n"}),
    ::tessel::testing::NamedCase());

// `lineBreak` is the exact byte sequence put between lines. CR LF is two characters but one break,
// and NEL, U+2028 and U+2029 take several bytes in UTF-8.
struct LineBreakCase {
  const char* name;
  std::string lineBreak;
};

void PrintTo(const LineBreakCase& c, std::ostream* out) { *out << c.name; }

class OtherLineBreaksTest : public DataByUpdatingTest,
                            public ::testing::WithParamInterface<LineBreakCase> {};

// A file written by hand with other breaks: the rewriter must see the lines the reader sees, or
// an update would swallow its neighbours.
TEST_P(OtherLineBreaksTest, NeighboursSurviveAnUpdateAndARemoval) {
  // If only LF ended a line, this whole text would be a single line assigning A, and the update
  // would find no KESTREL_PORT line to replace.
  const std::string& br = GetParam().lineBreak;
  std::string text = "A=1" + br + "KESTREL_PORT=1" + br + "KESTREL_ACP_AGENT=codex" + br +
                     "# note" + br + "B='x y'" + br;
  std::string data = ManagedEnvironment(text).dataByUpdating({{"KESTREL_PORT", "9000"}},
                                                             {"KESTREL_ACP_AGENT"});
  // The replaced line keeps the break that followed it, and the removed line goes together with
  // its own, so the note moves up without a gap.
  EXPECT_EQ(data, "A=1" + br + "KESTREL_PORT='9000'" + br + "# note" + br + "B='x y'" + br);
  std::map<std::string, std::string> expected = {
      {"A", "1"}, {"B", "x y"}, {"KESTREL_PORT", "9000"}};
  // Equality of the whole map also shows that the removed key is gone and that the note did not
  // turn into an assignment.
  EXPECT_EQ(ManagedEnvironment::parseValues(data), expected);

  // Without a final break the appended key gets a line of its own.
  data = ManagedEnvironment("A=1" + br + "B=2").dataByUpdating({{"KESTREL_LOG_LEVEL", "info"}}, {});
  // Breaks already in the text stay as they are, but those the rewriter adds, here after B=2 and
  // after the new key, are LF.
  EXPECT_EQ(data, "A=1" + br + "B=2\nKESTREL_LOG_LEVEL='info'\n");
}

INSTANTIATE_TEST_SUITE_P(Breaks, OtherLineBreaksTest,
                         ::testing::Values(LineBreakCase{"CR", "\r"},
                                           LineBreakCase{"CR LF", "\r\n"},
                                           LineBreakCase{"VT", "\v"}, LineBreakCase{"FF", "\f"},
                                           LineBreakCase{"NEL", "\u0085"},
                                           LineBreakCase{"U+2028", "\u2028"},
                                           LineBreakCase{"U+2029", "\u2029"}),
    ::tessel::testing::NamedCase());

TEST_F(DataByUpdatingTest, MixedBreaksStayWhereTheyWere) {
  // Four kinds of break in one text. The port line keeps its CR, the removed token takes its LF
  // along, and B=2 keeps U+2028 and now stands directly before C=3. The empty line at the end is
  // dropped, while the CR LF that ends C=3 stays.
  std::string text = "A=1\r\nKESTREL_PORT=1\rB=2\u2028KESTREL_ORRIN_TOKEN=t\nC=3\r\n\r\n";
  EXPECT_EQ(ManagedEnvironment(text).dataByUpdating({{"KESTREL_PORT", "2"}},
                                                    {"KESTREL_ORRIN_TOKEN"}),
            "A=1\r\nKESTREL_PORT='2'\rB=2\u2028C=3\r\n");
}

TEST_F(DataByUpdatingTest, QuotedValuesReadBackExactly) {
  // Chosen to break a careless quoting: a variable reference, a comment sign, both quote
  // characters, backslashes, the escape sequence for an apostrophe itself, and blanks at the
  // edges, among them a no-break space and an ideographic space that a Unicode-aware trim would
  // remove. The last value is JSON like that of the profile list.
  const std::vector<std::string> values = {
      "'",  "\"", "\\",     "$HOME", "#",     "it's", "a'b\"c\\d$e#f`g`", "  padded  ",
      "\t", "",   "''",     "\\'",   "'\\''", "caf\u00E9 \u20AC \U0001F600",
      "\u00A0blank\u3000",  "x=y",   "{\"id\":\"codex\",\"args\":[\"--flag\"]}"};
  for (const std::string& value : values) {
    // Starting from the empty text leaves the written key as the only assignment in the result.
    std::string data =
        ManagedEnvironment("").dataByUpdating({{"KESTREL_BROWSER_CDP_URL", value}}, {});
    std::map<std::string, std::string> read = ManagedEnvironment::parseValues(data);
    EXPECT_EQ(read["KESTREL_BROWSER_CDP_URL"], value) << "written as " << data;
    // More than one entry would mean that part of the value was read as another assignment.
    EXPECT_EQ(read.size(), 1u) << "written as " << data;
  }
}

// A call that must be refused and the message it must give. `argument` is the text filled into the
// message, and stays empty for a message that takes none.
struct BoundCase {
  const char* name;
  Updates updates;
  Keys removing;
  std::string_view message;
  std::string argument;
};

void PrintTo(const BoundCase& c, std::ostream* out) { *out << c.name; }

class BoundsTest : public DataByUpdatingTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(BoundsTest, RefusesInTheFixedOrder) {
  const BoundCase& c = GetParam();
  // A message without an argument is compared as it stands; the others are formatted the same way
  // as in the code under test.
  std::string expected = c.argument.empty() ? std::string(c.message)
                                            : formatMessage(c.message, {c.argument});
  EXPECT_EQ(refusal("KESTREL_PORT=1\n", c.updates, c.removing), expected);
}

// Several cases break more than one rule to fix the order: keys that may not be set, keys that may
// not be removed, a key in both sets, then a line break in a value. The second case breaks all
// four and must report the first alone, naming KESTREL_AUTH_TOKEN and KESTREL_HOST but not
// KESTREL_PORT, which may be set. KESTREL_PORT also passes the removal check, or the overlap cases
// could not reach their message.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoundsTest,
    ::testing::Values(
        BoundCase{"a key the app may not set",
                  {{"KESTREL_HOST", "0.0.0.0"}},
                  {},
                  kConfigurationKeysNotModifiable,
                  "KESTREL_HOST"},
        BoundCase{"keys the app may not set, sorted, before any other check",
                  {{"KESTREL_PORT", "1"}, {"KESTREL_HOST", "h"}, {"KESTREL_AUTH_TOKEN", "a\nb"}},
                  {"KESTREL_PORT", "KESTREL_SERVER_URL"},
                  kConfigurationKeysNotModifiable,
                  "KESTREL_AUTH_TOKEN, KESTREL_HOST"},
        BoundCase{"a key the app may not remove",
                  {},
                  {"KESTREL_AUTH_TOKEN"},
                  kConfigurationKeysNotRemovable,
                  "KESTREL_AUTH_TOKEN"},
        BoundCase{"keys the app may not remove, sorted, before the overlap",
                  {{"KESTREL_PORT", "1"}},
                  {"KESTREL_PORT", "KESTREL_SERVER_URL", "KESTREL_HOST", "KESTREL_ORRIN_TOKEN"},
                  kConfigurationKeysNotRemovable,
                  "KESTREL_HOST, KESTREL_SERVER_URL"},
        BoundCase{"a key updated and removed",
                  {{"KESTREL_PORT", "9000"}},
                  {"KESTREL_PORT"},
                  kConfigurationKeyUpdatedAndRemoved,
                  ""},
        BoundCase{"the overlap before a line break in a value",
                  {{"KESTREL_PORT", "9\n000"}},
                  {"KESTREL_PORT"},
                  kConfigurationKeyUpdatedAndRemoved,
                  ""}),
    ::tessel::testing::NamedCase());

TEST_F(DataByUpdatingTest, RefusesEveryLineBreakAndNulInAValue) {
  // The NUL needs the count-and-character constructor, because a string built from the literal
  // "\0" would be empty.
  const std::vector<std::string> breaks = {"\n", "\r", "\r\n", "\v", "\f", "\u0085",
                                           "\u2028", "\u2029", std::string(1, '\0')};
  for (const std::string& lineBreak : breaks) {
    // The first form would add a KESTREL_HOST line of its own if it were written; the second shows
    // that a value made of nothing but the break is refused too.
    for (const std::string& value : {"a" + lineBreak + "KESTREL_HOST=0.0.0.0", lineBreak}) {
      EXPECT_EQ(refusal("KESTREL_PORT=1\n", {{"KESTREL_ACP_PROFILES_JSON", value}}, {}),
                kConfigurationValueBreaksLine)
          << ::testing::PrintToString(value);
    }
  }
  // Other control characters are plain text inside quotes.
  EXPECT_EQ(refusal("", {{"KESTREL_ACP_PROFILES_JSON", "a\tb\x1b"}}, {}), "");
}

TEST_F(DataByUpdatingTest, RefusesToWriteInvalidUtf8) {
  // 0xC3 opens a two-byte sequence, and "(" cannot continue it.
  EXPECT_EQ(refusal("", {{"KESTREL_BROWSER_CDP_URL", "\xC3("}}, {}),
            kUnableToEncodeKestrelConfiguration);
  // Here the bad byte sits in a line the update does not touch, so the check has to cover the
  // whole result and not just the new value.
  EXPECT_EQ(refusal("A=\xFF\n", {{"KESTREL_PORT", "1"}}, {}), kUnableToEncodeKestrelConfiguration);
}

TEST_F(DataByUpdatingTest, MessagesComeInTheUserInterfaceLanguage) {
  // Declared before the bundle and the context built from it, so it is destroyed after them and
  // the files exist for as long as they are used.
  tessel::testing::TemporaryFolder folder;
  testing::FixtureBundle bundle =
      testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::production);
  // A second context inside the fixture's own; the refusal must follow this one and its language.
  testing::TestRuntimeContext chinese({.bundle = bundle.mainBundle()});
  chinese.setUserInterfaceLanguage("zh-Hans");
  // The expected sentence comes from the source table, so rewording the translation does not break
  // the test.
  std::string translated = testing::readSourceTable(TesselLanguage::simplifiedChinese)
                               .at(std::string(kConfigurationKeysNotModifiable));
  // The key name goes into the translated sentence unchanged.
  EXPECT_EQ(refusal("", {{"KESTREL_HOST", "h"}}, {}),
            formatMessage(translated, {"KESTREL_HOST"}));
}

}  // namespace
}  // namespace tessel::config
