/*
 * Pins down flag parsing: one bad argument makes parseFlagValues refuse the whole list with
 * nullopt, and portFlag keeps an absent port (0) apart from an invalid one (nullopt).
 */
#include "standins/common/standin_command.h"

#include <gtest/gtest.h>

namespace tessel::standins {
namespace {

const std::set<std::string> kKnown = {"--root", "--port"};

TEST(StandinCommandTest, ReadsKnownFlagsInAnyOrder) {
  EXPECT_EQ(parseFlagValues({}, kKnown), FlagValues{});
  EXPECT_EQ(parseFlagValues({"--port", "80", "--root", "/r"}, kKnown), (FlagValues{{"--port", "80"}, {"--root", "/r"}}));
}

TEST(StandinCommandTest, RefusesUnknownRepeatedOrValuelessFlags) {
  // In order: no value, an empty value, a repeat even with the same value, a flag outside kKnown,
  // and a value where a flag belongs.
  const std::vector<std::vector<std::string>> refused = {
      {"--root"},
      {"--root", ""},
      {"--root", "/r", "--root", "/r"},
      {"--verbose", "1"},
      {"/r", "--root"},
  };
  for (const auto& arguments : refused) {
    EXPECT_EQ(parseFlagValues(arguments, kKnown), std::nullopt) << ::testing::PrintToString(arguments);
  }
}

TEST(StandinCommandTest, PortIsZeroWhenAbsentAndOtherwiseFromOneTo65535) {
  struct Case {
    const char* text;
    std::optional<int> port;
  };
  EXPECT_EQ(portFlag({{"--root", "/r"}}), 0);
  // Both ends of the range and their outer neighbours; 99999999999 does not fit a 32-bit int, so
  // it must be refused and not wrapped.
  for (const Case& test : {Case{"1", 1}, Case{"65535", 65535}, Case{"0", std::nullopt}, Case{"65536", std::nullopt},
                           Case{"-1", std::nullopt}, Case{"84x", std::nullopt}, Case{" 80", std::nullopt},
                           Case{"99999999999", std::nullopt}}) {
    EXPECT_EQ(portFlag({{"--port", test.text}}), test.port) << '"' << test.text << '"';
  }
}

}  // namespace
}  // namespace tessel::standins
