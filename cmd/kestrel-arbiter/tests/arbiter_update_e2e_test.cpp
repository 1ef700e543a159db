/*
 * Carries one whole update through with the real arbiter, from an opened installed app to the
 * committed new build. The app is opened, the update staged and the arbiter run; then the printed
 * result, the stored results, both app slots and the running processes are compared with each
 * other.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/testing/file_checks.h"
#include "cmd/kestrel-arbiter/tests/nothing_lost.h"
#include "cmd/kestrel-arbiter/tests/update_world.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/json_encoding.h"

namespace tessel::arbitercmd {
namespace {

namespace fs = std::filesystem;
using testing::ArbiterRun;
using testing::UpdateWorld;
using tessel::testing::readFile;

TEST(ArbiterUpdateTest, AnUpdateOfTheOpenedAppCommitsAndLeavesTheNewBuildRunning) {
  UpdateWorld world(TESSEL_ARBITER_PROGRAM);
  world.openInstalledApp();
  updateengine::Transaction journal = world.stage();
  const fs::path installed = journal.macOS->targetAppPath;
  const fs::path trial = journal.macOS->trialAppPath;

  ArbiterRun run = world.bundles.run(world.bundles.arguments());

  ASSERT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.error, "");
  updateengine::Result result = updateengine::decodeResult(run.output);
  EXPECT_EQ(result.state, "committed");
  // Encoding the decoded result again must give the same bytes, so the output is that one line and
  // nothing more.
  EXPECT_EQ(run.output, updateengine::encodeLine(result));
  const updateengine::Store& store = world.bundles.store;
  EXPECT_EQ(updateengine::decodeResult(readFile(store.ResultPath(journal.transactionID))), result);
  EXPECT_EQ(updateengine::decodeResult(readFile(store.CurrentResultPath())), result);

  EXPECT_EQ(UpdateWorld::commitOf(installed), testing::kTargetCommit);
  // The old build is kept: after a commit the two builds have changed places, and the source build
  // lies in the trial slot.
  EXPECT_EQ(UpdateWorld::commitOf(trial), testing::kSourceCommit);
  EXPECT_EQ(world.appProcessesOf(installed).size(), 1u);
  EXPECT_TRUE(world.appProcessesOf(trial).empty());
  pid_t core = world.corePid();
  ASSERT_GT(core, 0);
  // The process's exe link shows which file it really runs, so a Core started from the trial slot
  // would fail here.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(core) + "/exe"), installed / "Contents" / "Helpers" / "kestrel");
  EXPECT_TRUE(updateengine::decodePendingResult(readFile(journal.macOS->resultPath)).ok);
  testing::expectNothingLost(world, journal, run.output, /*cleanRun=*/true);
}

}  // namespace
}  // namespace tessel::arbitercmd
