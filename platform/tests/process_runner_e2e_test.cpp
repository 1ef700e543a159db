// Time-outs that take real seconds to expire.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process_runner.h"

namespace tessel::platform {
namespace {

using std::chrono::steady_clock;

double secondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// True while this process has any child, running or not yet reaped. Reaps nothing.
bool hasChildren() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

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
