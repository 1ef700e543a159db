/*
 * Checks how contexts end, on a clock that moves only when a test advances it, so no test waits
 * for real time to pass. Sleeps run on a second thread, and each test waits until that thread is
 * asleep before it moves the clock or requests the stop.
 */
#include "internal/context/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

namespace tessel::context {
namespace {

using namespace std::chrono_literals;

// Runs ctx.sleepFor(duration) on another thread; the future holds its error, or none.
std::future<std::optional<base::Error>> sleepAway(const Context& ctx,
                                                  std::chrono::nanoseconds duration) {
  // The context is copied into the thread, which may start after the caller's argument is gone;
  // the clock it points to must still outlive the sleep.
  return std::async(std::launch::async, [ctx, duration]() -> std::optional<base::Error> {
    try {
      ctx.sleepFor(duration);
      return std::nullopt;
    } catch (const base::Error& error) {
      return error;
    }
  });
}

TEST(ContextTest, SleepEndsWhenTheTimeComesOrTheContextEnds) {
  base::ManualClock clock;
  std::stop_source stop;
  const Context ctx = Context(clock, std::nullopt, stop.get_token()).withBudget(100ms);

  auto quiet = sleepAway(ctx, 25ms);
  // The sleep has to begin before the clock moves, or its 25 ms would be counted from the later
  // time.
  ASSERT_TRUE(clock.waitForSleepers(1));
  clock.advance(25ms);
  EXPECT_EQ(quiet.get(), std::nullopt);

  // The deadline at 100 ms cuts a one-second sleep short.
  auto late = sleepAway(ctx, 1s);
  ASSERT_TRUE(clock.waitForSleepers(1));
  // 25 ms have passed already, so 75 more reach the deadline at 100 ms.
  clock.advance(75ms);
  const std::optional<base::Error> deadline = late.get();
  ASSERT_TRUE(deadline);
  EXPECT_STREQ(deadline->what(), "context deadline exceeded");
  EXPECT_EQ(deadline->kind(), base::ErrorKind::deadline);
}

TEST(ContextTest, AStopEndsTheSleepAtOnceAndWinsOverTheDeadline) {
  base::ManualClock clock;
  std::stop_source stop;
  const Context ctx(clock, clock.now() + 1s, stop.get_token());

  auto sleeping = sleepAway(ctx, 10s);
  ASSERT_TRUE(clock.waitForSleepers(1));
  stop.request_stop();
  const std::optional<base::Error> canceled = sleeping.get();
  ASSERT_TRUE(canceled);
  EXPECT_STREQ(canceled->what(), "context canceled");
  EXPECT_EQ(canceled->kind(), base::ErrorKind::cancellation);

  // Now the one-second deadline has passed too, and error() still names the stop because it tests
  // that first.
  clock.advance(2s);
  EXPECT_EQ(ctx.error()->kind(), base::ErrorKind::cancellation);
  // An ended context does not sleep at all.
  EXPECT_THROW(ctx.sleepFor(1ns), base::Error);
  EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ContextTest, DetachedDropsStopAndDeadlineAndTakesItsOwnBudget) {
  base::ManualClock clock;
  std::stop_source stop;
  const Context ended(clock, clock.now() + 1s, stop.get_token());
  stop.request_stop();
  clock.advance(5s);

  // The clock stands 5 s after its start, so the new deadline is at 185 s, whatever the ended
  // context held.
  const Context rollback = ended.detached(180s);
  EXPECT_EQ(rollback.error(), std::nullopt);
  EXPECT_EQ(rollback.deadline(), clock.now() + 180s);
  EXPECT_FALSE(rollback.stopToken().stop_possible());

  // A budget never moves a deadline later.
  EXPECT_EQ(rollback.withBudget(1h).deadline(), clock.now() + 180s);
  // 15 s is less than the 180 s left, so the new budget decides, while the hour above was cut
  // back.
  EXPECT_EQ(rollback.withBudget(15s).deadline(), clock.now() + 15s);
  clock.advance(180s);
  EXPECT_EQ(rollback.error()->kind(), base::ErrorKind::deadline);
}

}  // namespace
}  // namespace tessel::context
