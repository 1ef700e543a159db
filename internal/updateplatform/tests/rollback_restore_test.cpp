/*
 * Tests how an app rollback puts the source build back, using two sibling folders that each hold a
 * file naming their build. The commits of the active and trial apps are passed in as strings,
 * apart from what the folders hold, so a test can set the claimed state and the disk separately.
 * Afterwards the build files show whether the folders were swapped, moved or left alone.
 */
#include "internal/updateplatform/rollback_restore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temporary_folder.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

const std::string kSource(40, 'a');
const std::string kTarget(40, 'b');

// Two sibling slots, each a folder holding a file naming the build it plays.
class RollbackRestoreTest : public ::testing::Test {
 protected:
  void place(const fs::path& slot, const std::string& build) const {
    fs::create_directories(slot);
    std::ofstream(slot / "build") << build;
  }
  std::string buildAt(const fs::path& slot) const {
    std::ifstream in(slot / "build");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Source and target commits are fixed here, so a case varies just the two claimed commits; an
  // empty string stands for no known commit.
  std::string failureOf(const std::string& active, const std::string& trial) const {
    try {
      restoreMacOSRollbackApp(installed_, trial_, active, trial, kSource, kTarget);
      return "";
    } catch (const std::exception& error) {
      return error.what();
    }
  }

  testing::TemporaryFolder folder_;
  // Both paths are built from folder_, which must therefore be declared first.
  std::string installed_ = (folder_.path() / "Tessel Test.app").string();
  std::string trial_ = (folder_.path() / ".Tessel Test.app.trial.x").string();
};

TEST_F(RollbackRestoreTest, ASwappedTrialIsSwappedBack) {
  place(installed_, "target");
  place(trial_, "source");
  EXPECT_EQ(failureOf(kTarget, kSource), "");
  EXPECT_EQ(buildAt(installed_), "source");
  EXPECT_EQ(buildAt(trial_), "target");
}

TEST_F(RollbackRestoreTest, AnInstalledSourceIsLeftAloneWhateverTheSlotHolds) {
  place(installed_, "source");
  place(trial_, "target");
  EXPECT_EQ(failureOf(kSource, kTarget), "");
  // With the source already installed, an unknown trial commit is no obstacle.
  EXPECT_EQ(failureOf(kSource, ""), "");
  EXPECT_EQ(buildAt(installed_), "source");
  EXPECT_EQ(buildAt(trial_), "target");
}

TEST_F(RollbackRestoreTest, AMissingInstalledAppIsTakenFromTheSlot) {
  place(trial_, "source");
  EXPECT_EQ(failureOf("", kSource), "");
  EXPECT_EQ(buildAt(installed_), "source");
  // The slot is moved into place and not copied, so nothing remains at the trial path.
  EXPECT_FALSE(fs::exists(trial_));
}

TEST_F(RollbackRestoreTest, UnprovenStatesMoveNothing) {
  place(installed_, "target");
  place(trial_, "other");
  const std::string other(40, 'c');
  // None of these pairs shows the source in one place and a state that allows restoring it. For
  // example, an empty active commit with kTarget in the slot leaves no source build to install.
  for (const auto& [active, trial] : std::vector<std::pair<std::string, std::string>>{
           {kTarget, other}, {kTarget, kTarget}, {"", ""}, {other, kSource}, {"", kTarget}}) {
    EXPECT_EQ(failureOf(active, trial), "cannot prove safe App rollback state: active=" + active + " trial=" + trial +
                                            " source=" + kSource + " target=" + kTarget);
  }
  // Checked once after all five refusals, so a move by any of them would show here.
  EXPECT_EQ(buildAt(installed_), "target");
  EXPECT_EQ(buildAt(trial_), "other");
}

TEST_F(RollbackRestoreTest, ASwapWithAMissingSideFailsAndChangesNothing) {
  place(installed_, "target");
  // The commits claim a state fit for swapping, but the trial folder was never made, so the swap
  // itself fails. The system's reason follows the prefix.
  EXPECT_TRUE(failureOf(kTarget, kSource).starts_with("atomic rollback App swap: ")) << failureOf(kTarget, kSource);
  EXPECT_EQ(buildAt(installed_), "target");
}

}  // namespace
}  // namespace tessel::updateplatform
