/*
 * Checks how the exit status and text of a `launchctl print` run become one of three answers:
 * running with a pid, not running, or unavailable. A table of named rows feeds one parameterised
 * test, which parses a row's status and text and compares the result with the expected answer. A
 * separate test checks the equality which that comparison rests on. The rows share no state, so
 * their order does not matter.
 */
#include "services/launchd_process_inspection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessel::services {
namespace {

using Inspection = LaunchdProcessInspection;

struct ParseCase {
  // Becomes part of the googletest test name through the lambda at the end of the table, so it
  // must be unique and hold only letters, digits and underscores.
  std::string name;
  std::int32_t status;
  std::string text;
  Inspection expected;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Failures then show the row's name instead of a dump of its bytes.
void PrintTo(const ParseCase& parseCase, std::ostream* out) { *out << parseCase.name; }

class LaunchdPrintParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LaunchdPrintParse, ReadsTheOutputOfLaunchctlPrint) {
  const ParseCase& parseCase = GetParam();
  EXPECT_EQ(Inspection::parse(parseCase.status, parseCase.text), parseCase.expected);
}

// launchd's own layout: the job's block, its fields indented with a tab.
const std::string kRunningJob =
    "gui/501/app.tessel.core-v2 = {\n"
    "\tactive count = 1\n"
    "\tpath = /Users/me/Applications/Tessel.app/Contents/Library/LaunchAgents/"
    "app.tessel.core-v2.plist\n"
    "\ttype = LaunchAgent\n"
    "\tstate = running\n"
    "\n"
    "\tprogram = /Users/me/Applications/Tessel.app/Contents/Helpers/TesselServiceLauncher\n"
    "\tpid = 4242\n"
    "\tlast exit code = (never exited)\n"
    "}\n";

// The rows fix an order of precedence. A non-zero status gives unavailable whatever the text says.
// Otherwise the first trimmed line that starts with "pid = " decides alone: "pid = 12" then "pid =
// 0" gives running(12), while "pid = 0" gives unavailable even with "state = not running" below
// it. Without such a line the last state line decides, and just the exact text "not running" gives
// notRunning.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchdPrintParse,
    ::testing::Values(
        ParseCase{"NotLoaded", 113, "Could not find service \"app.tessel.core-v2\" in domain",
                  Inspection::unavailable()},
        ParseCase{"NonZeroEvenWithPid", 1, "\tpid = 4242\n", Inspection::unavailable()},
        ParseCase{"TabIndentedPid", 0, kRunningJob, Inspection::running(4242)},
        ParseCase{"SpaceIndentedPid", 0, "    pid = 77   \n", Inspection::running(77)},
        ParseCase{"PidZero", 0, "\tpid = 0\n\tstate = not running\n", Inspection::unavailable()},
        ParseCase{"NegativePid", 0, "\tpid = -5\n", Inspection::unavailable()},
        ParseCase{"PidNotANumber", 0, "\tpid = abc\n\tstate = not running\n",
                  Inspection::unavailable()},
        ParseCase{"PidWithTrailingText", 0, "\tpid = 42 (zombie)\n", Inspection::unavailable()},
        ParseCase{"PidBeyond64Bits", 0, "\tpid = 99999999999999999999\n",
                  Inspection::unavailable()},
        // Trimming leaves "pid =", which is no pid line.
        ParseCase{"EmptyPidIsNoPidLine", 0, "\tpid = \n\tstate = not running\n",
                  Inspection::notRunning()},
        ParseCase{"FirstPidLineDecides", 0, "\tpid = 12\n\tpid = 0\n", Inspection::running(12)},
        ParseCase{"FirstPidLineDecidesEvenWhenBad", 0, "\tpid = x\n\tpid = 12\n",
                  Inspection::unavailable()},
        ParseCase{"PidWithoutSpacesIsNoPidLine", 0, "\tpid=12\n\tstate = not running\n",
                  Inspection::notRunning()},
        ParseCase{"NotRunningState", 0, "\tstate = not running\n", Inspection::notRunning()},
        ParseCase{"OtherState", 0, "\tstate = spawn scheduled\n", Inspection::unavailable()},
        ParseCase{"NoStateNoPid", 0, "gui/501/x = {\n}\n", Inspection::unavailable()},
        ParseCase{"EmptyOutput", 0, "", Inspection::unavailable()},
        ParseCase{"LastStateWins", 0, "\tstate = running\n\tstate = not running\n",
                  Inspection::notRunning()},
        ParseCase{"LastStateWinsSwapped", 0, "\tstate = not running\n\tstate = running\n",
                  Inspection::unavailable()},
        ParseCase{"StateTextMustBeExact", 0, "\tstate = Not Running\n",
                  Inspection::unavailable()},
        ParseCase{"CarriageReturnBreaks", 0, "\tstate = running\r\tpid = 31\r",
                  Inspection::running(31)},
        ParseCase{"CarriageReturnLineFeed", 0, "\tstate = not running\r\n",
                  Inspection::notRunning()},
        ParseCase{"LineSeparatorBreaks", 0, "x = {\u2028\tpid = 88\u2028}",
                  Inspection::running(88)},
        ParseCase{"ParagraphSeparatorEndsTheState", 0, "\tstate = not running\u2029}",
                  Inspection::notRunning()},
        ParseCase{"UnicodeBlanksTrimmed", 0, "\u3000pid = 64\u00a0\n", Inspection::running(64)}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(LaunchdProcessInspection, EqualityComparesCaseAndPid) {
  EXPECT_EQ(Inspection::running(7), Inspection::running(7));
  // The pid takes part in equality, so a table row also fails when the parser reads the wrong pid.
  EXPECT_NE(Inspection::running(7), Inspection::running(8));
  EXPECT_NE(Inspection::notRunning(), Inspection::unavailable());
  EXPECT_TRUE(Inspection::running(1).isRunning());
  EXPECT_FALSE(Inspection::notRunning().isRunning());
}

}  // namespace
}  // namespace tessel::services
