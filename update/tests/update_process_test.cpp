/*
 * Runs TesselUpdateProcess::run against a fake tool and checks how each kind of ending reaches the
 * caller: a plain return, a TesselUpdateError, a std::system_error or a CancellationError. A
 * typical test writes a rule for the "verify" argument, runs the tool, then reads the tool's own
 * log of calls for its pid, arguments, environment or streams. Bounds on elapsed time tell an
 * ending that was reported at once from one forced by the limit or by a stop.
 */
#include "update/update_process.h"

#include <stdlib.h>

#include <chrono>
#include <system_error>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "standins/kestrel/testing/standin_process.h"
#include "update/tests/fake_tool.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

using namespace std::chrono_literals;
using testing::FakeTool;
using Clock = std::chrono::steady_clock;

bool processGone(int pid) { return !standins::testing::processAlive(pid); }

// Catches TesselUpdateError alone, so a cancellation or a start error escapes and fails the
// calling test instead of being taken for a kind.
TesselUpdateError::Kind failureOf(const FakeTool& tool, std::chrono::duration<double> limit,
                                  std::stop_token stop = {}) {
  try {
    TesselUpdateProcess::run(tool.path(), {"verify"}, limit, stop);
  } catch (const TesselUpdateError& error) {
    return error.kind();
  }
  // FAIL() returns without a value and cannot be used in a function that returns one, so the
  // failure is recorded here and the kind below only completes the return.
  ADD_FAILURE() << "the run succeeded";
  return TesselUpdateError::Kind::needsAttention;
}

class UpdateProcessTest : public ::testing::Test {
 protected:
  tessel::testing::TemporaryFolder folder;
  // Declared after the folder because it is built from the folder's path; members are also
  // destroyed in reverse, so the folder outlives the tool.
  FakeTool tool{folder.path(), "tool"};
};

TEST_F(UpdateProcessTest, StatusZeroSucceedsAndEveryOtherEndingIsAnInvalidArtifactAtOnce) {
  tool.script("verify exit 0\n");
  EXPECT_NO_THROW(TesselUpdateProcess::run(tool.path(), {"verify"}, 10s, {}));

  struct Case {
    const char* rule;
    bool exitsByItself;
  };
  for (const Case& c : {Case{"verify exit 1\n", true}, Case{"verify exit 255\n", true},
                        Case{"verify signal 15\n", false}}) {
    SCOPED_TRACE(c.rule);
    // Without this the log would still hold the previous case's run, and at(0) below would give
    // that run's pid.
    std::filesystem::remove(tool.path() + ".log");
    tool.script(c.rule);
    auto started = Clock::now();
    EXPECT_EQ(failureOf(tool, 10s), TesselUpdateError::Kind::invalidArtifact);
    // Neither a wait for the limit nor a kill: the run reports as soon as the tool has ended.
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(tool.exitedOnItsOwn(tool.calls().at(0)["pid"].get<int>()), c.exitsByItself);
  }
}

TEST_F(UpdateProcessTest, AHangingToolIsKilledAtTheLimit) {
  tool.script("verify hang\n");
  auto started = Clock::now();
  EXPECT_EQ(failureOf(tool, 300ms), TesselUpdateError::Kind::invalidArtifact);
  auto took = Clock::now() - started;
  // The lower bound shows that the limit was waited out, the upper one that the kill took less
  // than kToolKillWait on top of it.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + kToolKillWait);
  int pid = tool.calls().at(0)["pid"].get<int>();
  EXPECT_FALSE(tool.exitedOnItsOwn(pid));
  // Checked once, with no polling: the process must already be gone when run throws.
  EXPECT_TRUE(processGone(pid));
}

TEST_F(UpdateProcessTest, TheToolSeesOnlyPathTheGivenArgumentsAndTheNullDevice) {
  ::setenv("TESSEL_UPDATE_PROCESS_LEAK", "app value", 1);
  // The variable set above is in this process's environment, so an inherited environment would
  // show up as a second entry in "env". The argument with a space and the empty one must each
  // arrive as one element, which splitting by a shell would break.
  TesselUpdateProcess::run(tool.path(), {"attach", "-mountpoint", "/a folder/with space", ""}, 10s,
                           {});
  ::unsetenv("TESSEL_UPDATE_PROCESS_LEAK");

  auto call = tool.calls().at(0);
  EXPECT_EQ(call["env"], base::Json::array({"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
  EXPECT_EQ(call["args"], base::Json::array({"attach", "-mountpoint", "/a folder/with space", ""}));
  EXPECT_EQ(call["streams"], base::Json::array({"/dev/null", "/dev/null", "/dev/null"}));
}

TEST_F(UpdateProcessTest, StartErrorsPassUnchanged) {
  tessel::testing::writeFile(folder.path() / "not-executable", "data", 0600);
  struct Case {
    std::string executable;
    int error;
  };
  // A missing file gives ENOENT, a bare name without a folder gives EINVAL, and a file of mode
  // 0600 gives EACCES.
  for (const Case& c : {Case{(folder.path() / "missing").string(), ENOENT},
                        Case{"tool", EINVAL},
                        Case{(folder.path() / "not-executable").string(), EACCES}}) {
    SCOPED_TRACE(c.executable);
    try {
      TesselUpdateProcess::run(c.executable, {}, 10s, {});
      ADD_FAILURE() << "started";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), c.error);
    }
  }
}

TEST_F(UpdateProcessTest, AStopKillsTheRunningToolAndCancels) {
  tool.script("verify hang\n");
  std::stop_source stop;
  // Waits until the tool has logged its call, so the stop arrives during the run and not before
  // it, which is the case of the next test.
  std::jthread stopper([&] {
    EXPECT_TRUE(standins::testing::eventually([&] { return !tool.calls().empty(); }, 5s));
    stop.request_stop();
  });
  auto started = Clock::now();
  EXPECT_THROW(TesselUpdateProcess::run(tool.path(), {"verify"}, 60s, stop.get_token()),
               base::CancellationError);
  // Far below the 60s limit, so it was the stop and not the limit that ended the run.
  EXPECT_LT(Clock::now() - started, 5s);
  int pid = tool.calls().at(0)["pid"].get<int>();
  EXPECT_FALSE(tool.exitedOnItsOwn(pid));
  EXPECT_TRUE(processGone(pid));
}

TEST_F(UpdateProcessTest, AStopRequestedBeforehandStartsNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(TesselUpdateProcess::run(tool.path(), {"verify"}, 10s, stop.get_token()),
               base::CancellationError);
  EXPECT_TRUE(tool.calls().empty());
}

}  // namespace
}  // namespace tessel::update
