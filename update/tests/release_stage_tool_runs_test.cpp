#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/cancellation.h"
#include "base/testing/file_checks.h"
#include "standins/kestrel/testing/standin_process.h"
#include "update/release_stage.h"
#include "update/tests/fake_tool.h"
#include "update/tests/staging_fixture.h"
#include "update/update_error.h"
#include "update/update_process.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = TesselUpdateError::Kind;
using testing::FakeTool;
using Strings = std::vector<std::string>;

// Requests `stop` once `tool` has logged a call whose first argument is `verb`.
std::jthread stopOnCall(const FakeTool& tool, std::string verb, std::stop_source stop) {
  // The thread holds `tool` by reference, so the fake must outlive it; the fixture's members do,
  // as the returned jthread joins at the end of the test body. The copied stop_source shares its
  // state with the caller's, so the request reaches the token given to stage().
  return std::jthread([&tool, verb, stop]() mutable {
    standins::testing::eventually(
        [&] {
          Strings verbs = tool.verbs();
          return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
        },
        10s);
    stop.request_stop();
  });
}

// The staging with a fake hdiutil and fake codesign; the other tools are the real ones.
class StagingToolRunsTest : public testing::StagingFixture {
 protected:
  StagingToolRunsTest() {
    stager.tools.hdiutil = hdiutil.path();
    stager.tools.codesign = codesign.path();
  }

  // Kept for exec lines in the scripts, since the stager's own paths point at the fakes.
  std::string realHdiutil = platform::buildToolPaths().hdiutil;
  std::string realCodesign = platform::buildToolPaths().codesign;
  FakeTool hdiutil{temp.path(), "hdiutil"};
  FakeTool codesign{temp.path(), "codesign"};
  TesselReleaseStage stager{running};
  TesselReleaseArtifact artifact = testArtifact('b');
};

TEST_F(StagingToolRunsTest, AFailedAttachIsFollowedByOneDetachBeforeTheError) {
  fs::path image = staging / artifact.filename;
  tessel::testing::writeFile(image, "image", 0600);
  hdiutil.script("attach exit 1\n");

  // The inner catch checks the kind and rethrows, so the outer check still fails when nothing is
  // thrown.
  EXPECT_THROW(
      {
        try {
          stager.stage(artifact, image, staging);
        } catch (const TesselUpdateError& error) {
          EXPECT_EQ(error.kind(), Kind::invalidArtifact);
          throw;
        }
      },
      TesselUpdateError);

  std::string mountPoint = (staging / "mount").string();
  auto calls = hdiutil.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["args"], base::Json(Strings{"verify", image.string()}));
  EXPECT_EQ(calls[1]["args"], base::Json(Strings{"attach", "-readonly", "-nobrowse", "-mountpoint",
                                                 mountPoint, image.string()}));
  EXPECT_EQ(calls[2]["args"], base::Json(Strings{"detach", mountPoint}));
  // The whole environment is compared: a variable inherited from the test process would fail here.
  for (const auto& call : calls) {
    EXPECT_EQ(call["env"], base::Json(Strings{"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}));
  }
  EXPECT_EQ(tessel::testing::modeOf(mountPoint) & 07777, 0700u);
}

TEST_F(StagingToolRunsTest, AnAttachHangingPastItsLimitIsKilledAndTheImageDetached) {
  fs::path image = staging / artifact.filename;
  tessel::testing::writeFile(image, "image", 0600);
  hdiutil.script("attach hang\n");
  // Only the attach limit is shortened. The bound below adds the wait for the kill and one second
  // of slack to these 300 ms.
  stager.limits.attach = 300ms;

  auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(stager.stage(artifact, image, staging), TesselUpdateError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms + kToolKillWait + 1s);
  EXPECT_EQ(hdiutil.verbs(), (Strings{"verify", "attach", "detach"}));
  int attachPid = hdiutil.calls()[1]["pid"].get<int>();
  EXPECT_FALSE(hdiutil.exitedOnItsOwn(attachPid));
  EXPECT_FALSE(standins::testing::processAlive(attachPid));
}

// Nothing is attached yet while verify hangs, so no detach may follow the kill.
TEST_F(StagingToolRunsTest, AStopDuringTheImageCheckKillsTheToolAndDetachesNothing) {
  fs::path image = staging / artifact.filename;
  tessel::testing::writeFile(image, "image", 0600);
  hdiutil.script("verify hang\n");
  std::stop_source stop;
  auto stopper = stopOnCall(hdiutil, "verify", stop);

  EXPECT_THROW(stager.stage(artifact, image, staging, stop.get_token()), base::CancellationError);
  EXPECT_EQ(hdiutil.verbs(), Strings{"verify"});
  int verifyPid = hdiutil.calls()[0]["pid"].get<int>();
  EXPECT_FALSE(hdiutil.exitedOnItsOwn(verifyPid));
  EXPECT_FALSE(standins::testing::processAlive(verifyPid));
}

TEST_F(StagingToolRunsTest, AStopAfterTheAttachStillLetsTheDetachFinishBeforeTheCancellation) {
  addTestBundle('b');
  fs::path image = packImage(artifact);
  hdiutil.script("* exec " + realHdiutil + "\n");
  // The signature check comes after the attach, so the image is mounted when the stop arrives. The
  // detach must then run to its end although the token is already stopped.
  codesign.script("--verify hang\n");
  std::stop_source stop;
  auto stopper = stopOnCall(codesign, "--verify", stop);

  EXPECT_THROW(stager.stage(artifact, image, staging, stop.get_token()), base::CancellationError);
  EXPECT_EQ(hdiutil.verbs(), (Strings{"verify", "attach", "detach"}));
  EXPECT_TRUE(mountPointDetached());
  EXPECT_FALSE(standins::testing::processAlive(codesign.calls().at(0)["pid"].get<int>()));
}

TEST_F(StagingToolRunsTest, AFailingDetachIsTriedOnceMoreAndItsErrorReported) {
  addTestBundle('b');
  fs::path image = packImage(artifact);
  // The two detach lines serve successive calls: the first exits 1, the second runs the real tool.
  // The image ends up detached, yet stage() still throws.
  hdiutil.script("verify exec " + realHdiutil + "\nattach exec " + realHdiutil +
                 "\ndetach exit 1\ndetach exec " + realHdiutil + "\n");
  codesign.script("* exec " + realCodesign + "\n");

  try {
    stager.stage(artifact, image, staging);
    ADD_FAILURE() << "staged despite the failed detach";
  } catch (const TesselUpdateError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidArtifact);
  }
  EXPECT_EQ(hdiutil.verbs(), (Strings{"verify", "attach", "detach", "detach"}));
  EXPECT_TRUE(mountPointDetached());
  // The copy made before the detach is the caller's to remove.
  EXPECT_TRUE(fs::exists(staging / "Tessel Test.app"));
}

}  // namespace
}  // namespace tessel::update
