// Time-outs that take real seconds to expire.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process_runner.h"
#include "platform/tests/child_process_checks.h"

namespace tessel::platform {
namespace {

using std::chrono::steady_clock;

double secondsUntilTimeout(const std::string& script, double timeout) {
  LiveProcessRunner runner;
  auto start = steady_clock::now();
  EXPECT_THROW(runner.run("/bin/sh", {"-c", script}, {}, timeout), ProcessExecutionTimeout);
  return secondsSince(start);
}

TEST(ProcessRunnerTimeoutTest, SleeperIsTerminatedAtTheDeadline) {
  double elapsed = secondsUntilTimeout("printf started; exec sleep 10", 2.0);
  EXPECT_GE(elapsed, 1.9);
  EXPECT_LT(elapsed, 4.0);
  EXPECT_FALSE(hasChildren());
}

TEST(ProcessRunnerTimeoutTest, ChildIgnoringSigtermIsKilledAfterTheGrace) {
  // `exec` keeps the ignored SIGTERM in the sleeping process itself.
  double elapsed = secondsUntilTimeout("trap '' TERM; exec sleep 30", 1.0);
  EXPECT_GE(elapsed, 2.9);
  EXPECT_LT(elapsed, 6.0);
  EXPECT_FALSE(hasChildren());
}

TEST(ProcessRunnerTimeoutTest, ChildWritingUntilTheDeadlineIsStillEnded) {
  // Keeps the pipe busy all the while, so the wait must keep watching the clock while it reads.
  double elapsed = secondsUntilTimeout("while :; do echo tick; done", 1.0);
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 3.0);
  EXPECT_FALSE(hasChildren());
}

}  // namespace
}  // namespace tessel::platform
