// The controller's launchd inspections and waits, on a faked machine in virtual time.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process_runner.h"
#include "services/launchd_process_inspection.h"
#include "services/service_controller.h"
#include "services/testing/fake_launchd_world.h"

namespace tessel::services {
namespace {

using namespace std::chrono_literals;
using testing::FakeLaunchdWorld;
using Inspection = LaunchdProcessInspection;

class LaunchdWaits : public ::testing::Test {
 protected:
  FakeLaunchdWorld world;
  // Built from the world's paths and platform, so it must stay declared after `world`: members are
  // initialised in declaration order.
  std::shared_ptr<ServiceController> controller =
      makeServiceController(world.paths(), world.platform());

  // Counts from the start of the test, so the expected numbers add up across calls unless a test
  // subtracts an earlier count.
  std::size_t launchctlRuns() const {
    return world.runsOf(FakeLaunchdWorld::kLaunchctlPath).size();
  }
};

TEST_F(LaunchdWaits, InspectionRunsPrintOnTheGuiTargetWithinTheBound) {
  world.runJob(world.coreLabel(), 4242);

  EXPECT_EQ(controller->launchdProcessInspection(world.coreLabel()), Inspection::running(4242));

  // Comparing the whole list of runs shows that one inspection starts exactly one process, with an
  // empty environment and a limit of 10 seconds.
  std::vector<platform::ProcessRunnerCall> expected = {
      {FakeLaunchdWorld::kLaunchctlPath, {"print", "gui/501/app.tessel.test.core-v2"}, {}, 10.0}};
  EXPECT_EQ(world.runs(), expected);
}

TEST_F(LaunchdWaits, InspectionOfAJobLaunchdDoesNotKnowIsUnavailable) {
  EXPECT_EQ(controller->launchdProcessInspection(world.tunnelLabel()), Inspection::unavailable());
  // After this the world knows the job but has no process for it, which is a different answer from
  // a job launchd has never heard of.
  world.stopJob(world.tunnelLabel());
  EXPECT_EQ(controller->launchdProcessInspection(world.tunnelLabel()), Inspection::notRunning());
}

TEST_F(LaunchdWaits, ALaunchctlThatTimesOutOrCannotStartIsUnavailable) {
  world.runJob(world.coreLabel(), 4242);
  // The failure stays in force for later runs, so it meets both the inspection below and the
  // direct launchctl call.
  world.failLaunchctl(std::make_exception_ptr(platform::ProcessExecutionTimeout()));
  EXPECT_EQ(controller->launchdProcessInspection(world.coreLabel()), Inspection::unavailable());
  try {
    // The inspection turns the failure into an answer, while this lower-level call lets it out as
    // a system_error that callers can tell by its code.
    controller->runLaunchctl({"print", controller->launchctlTarget(world.coreLabel())});
    FAIL() << "a time-out passed";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }

  world.failLaunchctl(std::make_exception_ptr(std::system_error(ENOENT, std::generic_category())));
  EXPECT_EQ(controller->launchdProcessInspection(world.coreLabel()), Inspection::unavailable());
}

// The agent's registration status is read first, and launchctl is asked only for raw status 1. The
// job runs throughout, so the differing answers come from the registration alone.
TEST_F(LaunchdWaits, CoreInspectionIsGatedByTheRegistration) {
  world.runJob(world.coreLabel(), 4242);
  struct Case {
    int rawStatus;
    Inspection expected;
    std::size_t launchctlRuns;
  };
  const std::vector<Case> cases = {
      {0, Inspection::notRunning(), 0},  {3, Inspection::notRunning(), 0},
      {2, Inspection::unavailable(), 0}, {7, Inspection::unavailable(), 0},
      {1, Inspection::running(4242), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rawStatus);
    // Runs add up over the cases, so the difference from this count is what belongs to the current
    // one.
    std::size_t before = launchctlRuns();
    world.setAgentStatus(world.corePlist(), c.rawStatus);
    EXPECT_EQ(controller->inspectCoreLaunchdProcess(), c.expected);
    EXPECT_EQ(launchctlRuns() - before, c.launchctlRuns);
  }
}

// Zero and negative limits still get one look, so a process that is already there is found without
// any sleep.
TEST_F(LaunchdWaits, PidWaitWithNoTimeInspectsExactlyOnce) {
  EXPECT_FALSE(controller->waitForLaunchdPID(world.tunnelLabel(), 0));
  EXPECT_EQ(launchctlRuns(), 1u);
  EXPECT_FALSE(controller->waitForLaunchdPID(world.tunnelLabel(), -3));
  EXPECT_EQ(launchctlRuns(), 2u);

  world.runJob(world.tunnelLabel(), 900);
  EXPECT_TRUE(controller->waitForLaunchdPID(world.tunnelLabel(), 0));
  EXPECT_EQ(launchctlRuns(), 3u);
  EXPECT_TRUE(world.clock().sleeps().empty());
}

TEST_F(LaunchdWaits, PidWaitPollsEveryTenthOfASecondUntilTheProcessAppears) {
  // The looks fall at 0, 100, 200, 300 and 400 ms. A process that appears at 350 ms is therefore
  // seen by the fifth look, at 400 ms.
  world.clock().at(350ms, [this] { world.runJob(world.tunnelLabel(), 900); });

  EXPECT_TRUE(controller->waitForLaunchdPID(world.tunnelLabel(), 5));
  EXPECT_EQ(world.clock().elapsed(), 400ms);
  EXPECT_EQ(launchctlRuns(), 5u);
}

TEST_F(LaunchdWaits, PidWaitLooksOnceMoreAtTheDeadline) {
  world.stopJob(world.tunnelLabel());
  EXPECT_FALSE(controller->waitForLaunchdPID(world.tunnelLabel(), 1));
  EXPECT_EQ(world.clock().elapsed(), 1s);
  // At 0, 0.1 ... 0.9, then the last look at 1.0.
  EXPECT_EQ(launchctlRuns(), 11u);

  // Event times are absolute, so the current time of 1 s is added. The process appears at 1.95 s,
  // after the regular look at 1.9 s, and only the last look at the 2 s deadline can find it.
  world.clock().at(world.clock().elapsed() + 950ms,
                   [this] { world.runJob(world.tunnelLabel(), 901); });
  EXPECT_TRUE(controller->waitForLaunchdPID(world.tunnelLabel(), 1));
}

// Stable means four sightings in a row of the same pid, 250 ms apart. That takes three sleeps, 750
// ms in all, far inside the limit of 10 seconds.
TEST_F(LaunchdWaits, AStablePidSucceedsInTheFourthPass) {
  world.runJob(world.tunnelLabel(), 700);

  EXPECT_TRUE(controller->waitForTunnelProcess(10));
  EXPECT_EQ(launchctlRuns(), 4u);
  EXPECT_EQ(world.clock().sleeps(), (std::vector<std::chrono::nanoseconds>{250ms, 250ms, 250ms}));
  for (const auto& run : world.runsOf(FakeLaunchdWorld::kLaunchctlPath)) {
    EXPECT_EQ(run.arguments.back(), "gui/501/app.tessel.test.tunnel");
  }
}

TEST_F(LaunchdWaits, StableWaitStartsCountingAgainAfterAGap) {
  world.runJob(world.tunnelLabel(), 700);
  // Seen at 0 and 0.25, gone at 0.5, back with the same pid from 0.75.
  world.clock().at(400ms, [this] { world.stopJob(world.tunnelLabel()); });
  // The pid is the same as before on purpose, so that only the gap can restart the count. If the
  // look at 0.5 s did not reset it, the sightings at 0, 0.25, 0.75 and 1.0 s would already make
  // four.
  world.clock().at(600ms, [this] { world.runJob(world.tunnelLabel(), 700); });

  EXPECT_TRUE(controller->waitForStableLaunchdProcess(world.tunnelLabel(), 10));
  // Four sightings from 0.75: 0.75, 1.0, 1.25, 1.5.
  EXPECT_EQ(world.clock().elapsed(), 1500ms);
}

TEST_F(LaunchdWaits, AProcessThatKeepsRestartingIsNeverStable) {
  // A crash loop: every second launchd starts a new process, which dies half a second later.
  for (int second = 0; second < 12; ++second) {
    // A process lives half a second, so looks 250 ms apart see it about twice before it is gone,
    // short of the four needed. The loop covers 12 seconds, well past the 5 second wait.
    world.clock().at(std::chrono::seconds(second),
                     [this] { world.runJob(world.tunnelLabel(), world.newPid()); });
    world.clock().at(std::chrono::seconds(second) + 500ms,
                     [this] { world.stopJob(world.tunnelLabel()); });
  }
  // The start planned for second 0 is already due, and this zero-length step comes before the wait
  // so that it takes effect by the first look.
  world.clock().advance(0ns);

  EXPECT_FALSE(controller->waitForStableLaunchdProcess(world.tunnelLabel(), 5));
  // The wait uses its whole limit and does not run past it.
  EXPECT_EQ(world.clock().elapsed(), 5s);
}

// Here there is a process at every look, so a count of sightings alone would succeed. The pid
// changes after about two looks, which must restart the count.
TEST_F(LaunchdWaits, APidChangingEveryHalfSecondIsNeverStable) {
  for (int step = 0; step < 24; ++step) {
    world.clock().at(step * 500ms, [this] { world.runJob(world.tunnelLabel(), world.newPid()); });
  }
  world.clock().advance(0ns);

  EXPECT_FALSE(controller->waitForStableLaunchdProcess(world.tunnelLabel(), 5));
  EXPECT_EQ(world.clock().elapsed(), 5s);
}

// Unlike the pid wait, which looks once even with no time, this wait returns false at once: one
// look could not prove stability anyway.
TEST_F(LaunchdWaits, StableWaitWithNoTimeDoesNotInspect) {
  world.runJob(world.tunnelLabel(), 700);
  EXPECT_FALSE(controller->waitForStableLaunchdProcess(world.tunnelLabel(), 0));
  EXPECT_EQ(launchctlRuns(), 0u);
}

}  // namespace
}  // namespace tessel::services
