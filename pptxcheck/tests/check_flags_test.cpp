/*
 * Pins down the flag parser through two tables: argument lists with the flags they yield, and
 * argument lists with the exact failure they raise. One or two dashes mean the same, and a value
 * may follow an equals sign or be the next argument. Parsing ends at the first argument that is
 * not a flag, and the rest is handed back untouched.
 */
#include "pptxcheck/check_flags.h"

#include <gtest/gtest.h>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

using Arguments = std::vector<std::string>;

TEST(CheckFlags, ReadsBothValueFormsAndStopsAtTheFirstNonFlag) {
  struct Case {
    Arguments arguments;
    CheckFlags flags;
  };
  // The third field records that the pages flag was given, which sets an empty value apart from no
  // flag. A value is split at the first equals sign, the argument after a flag is taken even if it
  // starts with a dash, and the last repeat wins. A double dash is dropped, while a lone dash
  // stays as an argument.
  const Case cases[] = {
      {{"--output-dir", "out", "--pages", "3,1"}, {"out", "3,1", true, {}}},
      {{"-output-dir=out", "-pages="}, {"out", "", true, {}}},
      {{"--output-dir=a=b"}, {"a=b", "", false, {}}},
      {{"--output-dir", "-pages"}, {"-pages", "", false, {}}},
      {{"--output-dir", "a", "--output-dir", "b"}, {"b", "", false, {}}},
      {{"--output-dir", "out", "left", "--pages", "1"}, {"out", "", false, {"left", "--pages", "1"}}},
      {{"--output-dir", "out", "--", "--pages", "1"}, {"out", "", false, {"--pages", "1"}}},
      {{"-", "--pages", "1"}, {"", "", false, {"-", "--pages", "1"}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseCheckFlags(c.arguments), c.flags) << ::testing::PrintToString(c.arguments);
  }
}

TEST(CheckFlags, RefusesHelpUnknownFlagsMissingValuesAndBadSyntax) {
  struct Case {
    Arguments arguments;
    std::string failure;
  };
  const Case cases[] = {
      {{"-h"}, "flag: help requested"},
      {{"--help", "--output-dir", "x"}, "flag: help requested"},
      {{"--output", "x"}, "flag provided but not defined: -output"},
      {{"--pages"}, "flag needs an argument: -pages"},
      {{"--output-dir", "x", "--output-dir"}, "flag needs an argument: -output-dir"},
      {{"---pages", "1"}, "bad flag syntax: ---pages"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    auto failure = failureOf([&] { parseCheckFlags(c.arguments); });
    // No case expects an empty message, so an argument list that parses without failing shows up
    // as a mismatch here.
    EXPECT_EQ(failure ? failure->message() : "", c.failure) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
