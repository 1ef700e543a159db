/*
 * Checks the command-line parser in memory, with no arbiter process. Accepted lines are compared
 * as whole option values and must write nothing to the stream. Refused lines must both throw the
 * complaint and write it, followed by the option list, whose exact text has a test of its own.
 */
#include "cmd/kestrel-arbiter/arbiter_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"

namespace tessel::arbitercmd {
namespace {

using Arguments = std::vector<std::string>;

// The expected values stand in the order root, transaction id, recovery switch, left-over words.
struct ParseCase {
  Arguments arguments;
  ArbiterOptions expected;
};

// A value is split off at the first equals sign only, so --root=/a=b gives /a=b. When an option is
// repeated the last one wins, so a following --root /c gives /c. The recovery switch never takes
// the next argument as its value; only the equals form can turn it off.
TEST(ArbiterOptionsTest, OneOrTwoDashesWithTheValueAfterEqualsOrAsTheNextArgument) {
  const std::vector<ParseCase> cases = {
      {{"--root", "/r", "--transaction-id", "id"}, {"/r", "id", false, {}}},
      {{"-root=/r", "-transaction-id=id", "-recover-if-unlocked"}, {"/r", "id", true, {}}},
      {{"--root=/r", "-transaction-id", "id", "--recover-if-unlocked=true"}, {"/r", "id", true, {}}},
      {{"--recover-if-unlocked=false", "--root", "/r"}, {"/r", "", false, {}}},
      // The next argument is the value even when it looks like an option.
      {{"--root", "--transaction-id"}, {"--transaction-id", "", false, {}}},
      {{"--root=/a=b", "--root", "/c"}, {"/c", "", false, {}}},
      {{"--root=/a=b"}, {"/a=b", "", false, {}}},
      {{"--root="}, {"", "", false, {}}},
      // The options end at the first other word, or after "--"; "-" alone is a word.
      {{"--root", "/r", "extra", "--transaction-id", "id"}, {"/r", "", false, {"extra", "--transaction-id", "id"}}},
      {{"--root", "/r", "--", "--recover-if-unlocked"}, {"/r", "", false, {"--recover-if-unlocked"}}},
      {{"-", "--root", "/r"}, {"", "", false, {"-", "--root", "/r"}}},
      {{}, {}},
  };
  for (const ParseCase& c : cases) {
    std::ostringstream complaints;
    EXPECT_EQ(parseArbiterOptions(c.arguments, complaints), c.expected) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(complaints.str(), "");
  }
}

// The complaint is held without a line end: the thrown error has none, while the written text adds
// one.
struct ComplaintCase {
  Arguments arguments;
  std::string complaint;
};

TEST(ArbiterOptionsTest, AComplaintIsWrittenWithTheOptionListThenThrown) {
  const std::vector<ComplaintCase> cases = {
      {{"--root", "/r", "--verbose"}, "flag provided but not defined: -verbose"},
      {{"--transaction-id=x", "--root"}, "flag needs an argument: -root"},
      {{"--recover-if-unlocked=maybe"}, "invalid boolean value \"maybe\" for -recover-if-unlocked: parse error"},
      {{"---root", "/r"}, "bad flag syntax: ---root"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
  };
  for (const ComplaintCase& c : cases) {
    std::ostringstream complaints;
    try {
      parseArbiterOptions(c.arguments, complaints);
      // Reached only when the parser accepted the line; without it a missing throw could pass
      // unnoticed if the written text were right.
      ADD_FAILURE() << c.complaint;
    } catch (const base::Error& error) {
      EXPECT_EQ(error.what(), c.complaint);
    }
    // Complaints name an option with one dash however it was typed: --verbose is reported as
    // -verbose. Only the bad-syntax complaint quotes the argument as given.
    EXPECT_EQ(complaints.str(), c.complaint + "\n" + optionList());
  }
}

TEST(ArbiterOptionsTest, TheOptionListNamesEachOptionWithItsHelp) {
  // Spelled out in full because the other tests build their expected text from optionList() itself
  // and would not notice a change in it. The switch has no type word after its name, unlike the
  // two string options.
  EXPECT_EQ(optionList(),
            "Usage of kestrel-arbiter:\n"
            "  -recover-if-unlocked\n"
            "    \trecover only when no live arbiter owns the transaction lock\n"
            "  -root string\n"
            "    \tKestrel install root\n"
            "  -transaction-id string\n"
            "    \tupdate transaction id\n");
}

}  // namespace
}  // namespace tessel::arbitercmd
