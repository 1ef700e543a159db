/*
 * Checks that recordCall writes nothing until recordCallsIn has named the state folder, and that
 * followedTestProcess takes nothing but a whole, positive decimal number from its variable.
 */
#include "standins/common/standin_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "standins/common/followed_test.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;

// A stand-in run in a real HOME must not grow a log nobody reads.
TEST(StandinStateTest, CallsAreRecordedOnlyWhereATestAskedForThem) {
  fs::path state = *standinStateFolder();
  recordCall("tool", {"tool", "first"});
  EXPECT_FALSE(fs::exists(state / "calls.jsonl"));
  EXPECT_TRUE(recordedCalls(state).empty());

  // Has to come after the checks above, which need a folder without a log. The single entry found
  // below shows that the first call was dropped, not held back.
  recordCallsIn(state);
  recordCall("tool", {"tool", "second"}, {{"extra", 1}});
  auto calls = recordedCalls(state);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["program"], "tool");
  EXPECT_EQ(calls[0]["argv"], base::Json({"tool", "second"}));
  EXPECT_EQ(calls[0]["pid"], ::getpid());
  EXPECT_EQ(calls[0]["extra"], 1);
}

TEST(StandinStateTest, FollowedTestProcessIsAPositivePidOrNone) {
  struct Case {
    const char* text;
    std::optional<pid_t> pid;
  };
  // The text counts as a whole or not at all: "12x" does not give 12, nor " 7" give 7.
  for (const Case& test : {Case{"4242", 4242}, Case{"", std::nullopt}, Case{"12x", std::nullopt},
                           Case{"-5", std::nullopt}, Case{"0", std::nullopt},
                           Case{" 7", std::nullopt}}) {
    ::setenv(kFollowedTestVariable, test.text, 1);
    EXPECT_EQ(followedTestProcess(), test.pid) << '"' << test.text << '"';
  }
  ::unsetenv(kFollowedTestVariable);
  EXPECT_EQ(followedTestProcess(), std::nullopt);
}

}  // namespace
}  // namespace tessel::standins
