/*
 * Judges a finished transaction from what is on disk. The stored journal says whether the update
 * committed, and the expected builds, result files, hand-off and notice follow from that. The last
 * step runs the arbiter once more as a recovery and compares files and recorded tool calls with a
 * baseline taken just before, so checks that touch the disk or the lock belong ahead of it.
 */
#include "cmd/kestrel-arbiter/tests/nothing_lost.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "internal/fs/atomicfile/write.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/json_encoding.h"
#include "platform/code_signing.h"
#include "standins/common/standin_state.h"

namespace tessel::arbitercmd::testing {

namespace fs = std::filesystem;
using tessel::testing::readFile;

namespace {

void expectSealed(const fs::path& bundle) {
  auto check = platform::verifyCode(bundle, platform::identifierRequirement("app.tessel.test"),
                                    {.deep = true, .strict = true});
  EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << bundle << ": " << check.detail;
}

// Looks through subfolders too, as an atomic write may leave its temporary beside any file it
// replaces.
bool holdsAtomicTemporary(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(atomicfile::kTemporaryPrefix)) return true;
  }
  return false;
}

// The arbiter's check of its own signature, which every run makes before it looks at anything.
bool isSelfCheck(const base::Json& call, const std::string& arbiterCopy) {
  // Recognised by the last argument being the arbiter's copy; a codesign call on a bundle does not
  // count. The array and emptiness tests must precede back().
  return call.value("program", "") == "codesign" && call["argv"].is_array() && !call["argv"].empty() &&
         call["argv"].back() == arbiterCopy;
}

}  // namespace

void expectNothingLost(UpdateWorld& world, const updateengine::Transaction& staged, const std::string& printed,
                       bool cleanRun) {
  const updateengine::Store& store = world.bundles.store;
  const updateengine::MacOSPlan& plan = *staged.macOS;
  // Read afresh, because the staged journal passed in still holds the state from before the run.
  updateengine::Transaction journal = store.ReadTransaction();
  EXPECT_TRUE(updateengine::isTerminalState(journal.state)) << journal.state;
  EXPECT_EQ(journal.transactionID, staged.transactionID);
  // Compared in formatted form, so a difference that the format does not show is ignored.
  EXPECT_EQ(updateengine::formatTimestamp(journal.startedAt), updateengine::formatTimestamp(staged.startedAt));
  updateengine::Result result = updateengine::resultOf(journal);
  EXPECT_EQ(readFile(store.ResultPath(journal.transactionID)), updateengine::encode(result));
  EXPECT_EQ(readFile(store.CurrentResultPath()), updateengine::encode(result));
  // An empty text skips only this comparison, for callers whose last run printed nothing.
  if (!printed.empty()) {
    EXPECT_EQ(printed, updateengine::encodeLine(result));
  }

  const bool committed = journal.state == updateengine::kStateCommitted;
  // The slots mirror each other: committed means target build installed and source build in the
  // trial slot, and a rollback means the reverse.
  EXPECT_EQ(UpdateWorld::commitOf(plan.targetAppPath), committed ? kTargetCommit : kSourceCommit);
  EXPECT_EQ(UpdateWorld::commitOf(plan.trialAppPath), committed ? kSourceCommit : kTargetCommit);
  expectSealed(plan.targetAppPath);
  expectSealed(plan.trialAppPath);
  EXPECT_TRUE(world.appProcessesOf(plan.trialAppPath).empty());
  if (plan.appWasRunning) {
    EXPECT_EQ(world.appProcessesOf(plan.targetAppPath).size(), 1u);
  }

  base::Json handoff = base::parseJson(readFile(plan.handoffPath));
  EXPECT_EQ(base::stringMember(handoff, "transaction_id"), staged.transactionID);
  // Follows the build now installed, so after a commit the hand-off's source commit is the target
  // commit.
  EXPECT_EQ(base::stringMember(handoff, "source_commit"), UpdateWorld::commitOf(plan.targetAppPath));
  EXPECT_EQ(updateengine::decodePendingResult(readFile(plan.resultPath)).ok, committed);

  EXPECT_TRUE(fs::is_regular_file(updateengine::TransactionLockPath(store)));
  std::optional<processlock::Lock> lock = processlock::TryAcquire(updateengine::TransactionLockPath(store));
  EXPECT_TRUE(lock);
  // Must be released before the recovery below, which would otherwise find the lock taken and
  // leave without printing the result.
  if (lock) lock->Release();
  if (cleanRun) {
    EXPECT_FALSE(holdsAtomicTemporary(world.bundles.root));
  }

  auto files = filesUnder(world.bundles.root);
  // Only calls recorded after this count are examined, since the update itself may run many tools.
  std::size_t calls = standins::recordedCalls(world.launchd.standinStateFolder()).size();
  std::vector<std::string> recovery = world.bundles.arguments();
  recovery.push_back("--recover-if-unlocked");
  ArbiterRun again = world.bundles.run(recovery);
  // Also shows that the recovery reached the stored result rather than turning away at the lock.
  EXPECT_EQ(again.output, updateengine::encodeLine(result));
  EXPECT_EQ(filesUnder(world.bundles.root), files);
  std::vector<base::Json> after = standins::recordedCalls(world.launchd.standinStateFolder());
  for (std::size_t call = calls; call < after.size(); ++call) {
    if (!isSelfCheck(after[call], plan.sourceArbiterPath)) ADD_FAILURE() << "tool run: " << after[call].dump();
  }
}

}  // namespace tessel::arbitercmd::testing
