/*
 * Runs prepareStaging on real files in a temporary folder and checks both the journal it returns
 * and what it leaves on disk. The fixture lays out an installed 1.0.0 bundle, a downloaded 1.0.1
 * bundle and an empty root, and fills one request that the tests use as it is or alter first. One
 * test follows a successful staging from the bundles to the stored journal. The refusal tests
 * expect base::Error and then look for files that must not exist, which also pins down how early
 * staging has to give up.
 */
#include "internal/updatestaging/staging.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/store.h"
#include "platform/plist_writer.h"

namespace tessel::updatestaging {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using tessel::testing::writeFile;

constexpr const char* kID = "0123456789abcdef0123456789abcdef";
const std::string kSourceCommit(40, 'a');
const std::string kTargetCommit(40, 'b');

// The parts of a bundle a staging reads: its Info.plist and its arbiter.
void writeBundle(const fs::path& bundle, const std::string& version, const std::string& commit,
                 const std::string& arbiterBytes) {
  // Identifier and runtime version are the same for both bundles; version, commit and arbiter
  // bytes differ, so a journal that mixes up source and target fails the checks.
  base::Json info{{"CFBundleIdentifier", "app.tessel.test"},
                  {"CFBundleShortVersionString", version},
                  {"KestrelRuntimeVersion", "1.0.0"},
                  {"TesselSourceCommit", commit}};
  fs::create_directories(bundle / "Contents" / "Helpers");
  writeFile(bundle / "Contents" / "Info.plist", platform::writePlistXml(info));
  writeFile(bundle / "Contents" / "Helpers" / "kestrel-arbiter", arbiterBytes, 0755);
}

class StagingTest : public ::testing::Test {
 protected:
  StagingTest() {
    request.root = folder.path() / "Application Support" / "Tessel Test";
    request.installedApp = folder.path() / "Applications" / "Tessel Test.app";
    request.newApp = folder.path() / "download" / "Tessel Test.app";
    request.transactionID = kID;
    request.healthURL = "http://127.0.0.1:40000/healthz";
    request.appWasRunning = true;
    request.coreWasEnabled = true;
    writeBundle(request.installedApp, "1.0.0", kSourceCommit, "source arbiter");
    writeBundle(request.newApp, "1.0.1", kTargetCommit, "target arbiter");
    fs::create_directories(request.root);
  }

  // The trial copy sits beside the installed app under a hidden name ending in the transaction's
  // ID. The name is built from kID, so it does not fit a request whose ID was changed.
  fs::path trialPath() const {
    return request.installedApp.parent_path() / (".Tessel Test.app.trial." + std::string(kID));
  }
  fs::path journalPath() const { return request.root / "update" / "transaction.json"; }

  tessel::testing::TemporaryFolder folder;
  StagingRequest request;
};

TEST_F(StagingTest, CopiesBothProgramsAndWritesTheStagedJournalOfBothBuilds) {
  updateengine::Transaction journal = prepareStaging(request);

  fs::path arbiterCopy = request.root / "update" / "arbiters" / kID / "kestrel-arbiter";
  const updateengine::MacOSPlan& plan = *journal.macOS;
  EXPECT_EQ(journal.state, "staged");
  EXPECT_EQ(journal.phase, "stage");
  EXPECT_EQ(journal.sourceVersion, "1.0.0");
  EXPECT_EQ(journal.targetVersion, "1.0.1");
  EXPECT_EQ(plan.sourceArbiterPath, arbiterCopy.string());
  // The target is the installed app's path, not the folder the new build was downloaded to.
  EXPECT_EQ(plan.targetAppPath, request.installedApp.string());
  EXPECT_EQ(plan.trialAppPath, trialPath().string());
  EXPECT_EQ(plan.handoffPath, (request.root / "update-handoff.json").string());
  EXPECT_EQ(plan.resultPath, (request.root / "update-result.json").string());
  EXPECT_EQ(plan.serviceStatePath, (request.root / "update-services.json").string());
  EXPECT_EQ(plan.productNamespace, "app.tessel.test");
  EXPECT_EQ(plan.sourceCommit, kSourceCommit);
  EXPECT_EQ(plan.targetCommit, kTargetCommit);
  EXPECT_EQ(plan.sourceRuntimeVersion, "1.0.0");
  EXPECT_EQ(plan.targetRuntimeVersion, "1.0.0");
  // The fixture sets the first two flags and leaves the tunnel alone, so its default has to reach
  // the plan as false.
  EXPECT_TRUE(plan.appWasRunning && plan.coreWasEnabled && !plan.tunnelEnabled);

  // The source build's arbiter, owner-only and hashed as written; the new bundle copied whole.
  EXPECT_EQ(readFile(arbiterCopy), "source arbiter");
  // The bundle's arbiter was written with mode 0755, so 0700 shows that the copy does not take
  // over its source's mode.
  EXPECT_EQ(tessel::testing::modeOf(arbiterCopy), 0700);
  EXPECT_EQ(plan.sourceArbiterSHA256, base::sha256Hex("source arbiter"));
  EXPECT_EQ(readFile(trialPath() / "Contents" / "Helpers" / "kestrel-arbiter"), "target arbiter");
  // The download has to survive, because staging copies it and does not move it.
  EXPECT_TRUE(fs::exists(request.newApp));

  // What the Store reads back is what was returned, and the lock is free again.
  EXPECT_EQ(updateengine::NewStore(request.root.string()).ReadTransaction(), journal);
  EXPECT_EQ(tessel::testing::modeOf(journalPath()), 0600);
  EXPECT_TRUE(processlock::TryAcquire(request.root / "update" / "transaction.lock"));
}

TEST_F(StagingTest, RefusedWhileAnArbiterHoldsTheLock) {
  // Kept in a local until the test ends, so the lock is still held during the prepareStaging call.
  std::optional<processlock::Lock> arbiter =
      processlock::TryAcquire(request.root / "update" / "transaction.lock");
  ASSERT_TRUE(arbiter);

  EXPECT_THROW(prepareStaging(request), base::Error);

  // A refusal over the lock has to come before the first write, so neither a journal nor either
  // copy may exist.
  EXPECT_FALSE(fs::exists(journalPath()));
  EXPECT_FALSE(fs::exists(trialPath()));
  EXPECT_FALSE(fs::exists(request.root / "update" / "arbiters"));
}

TEST_F(StagingTest, AJournalThatHasNotEndedIsKeptAndOnlyAnEndedOneIsReplaced) {
  updateengine::Store store = updateengine::NewStore(request.root.string());
  // Differs from the fixture's request in its ID alone, so its trial copy has another name and
  // trialPath() stays free for the second request.
  StagingRequest earlier = request;
  earlier.transactionID = "ffffffffffffffffffffffffffffffff";
  updateengine::Transaction open = prepareStaging(earlier);
  std::string before = readFile(journalPath());

  EXPECT_THROW(prepareStaging(request), base::Error);
  EXPECT_EQ(readFile(journalPath()), before);
  EXPECT_FALSE(fs::exists(trialPath()));

  // Ending the first transaction is the one thing that changes here; the request refused above
  // must now succeed.
  store.Complete(open, "rolled_back", std::nullopt, {});
  EXPECT_EQ(prepareStaging(request).transactionID, kID);
  EXPECT_EQ(store.ReadTransaction().transactionID, kID);
}

TEST_F(StagingTest, ATakenTrialPathIsRefusedWithoutAJournal) {
  // Even an empty folder at the trial path counts as taken, and the refusal must leave no journal
  // behind.
  fs::create_directories(trialPath());
  EXPECT_THROW(prepareStaging(request), base::Error);
  EXPECT_FALSE(fs::exists(journalPath()));
}

TEST_F(StagingTest, AnEmptyIdentifierGetsAFreshOne) {
  request.transactionID.clear();
  updateengine::Transaction journal = prepareStaging(request);
  EXPECT_EQ(journal.transactionID.size(), 32u);
  // A second generated ID must differ, which a fixed fallback value would fail.
  EXPECT_NE(journal.transactionID, newTransactionID());
  EXPECT_TRUE(fs::exists(request.installedApp.parent_path() /
                         (".Tessel Test.app.trial." + journal.transactionID)));
}

}  // namespace
}  // namespace tessel::updatestaging
