/*
 * Checks plan validation by starting from a journal that passes and breaking one binding at a
 * time. The fixture lays the journal's paths out under the update root in HOME and writes a
 * journal file with mode 0600; validation then gets that root and a journal, and its refusal is
 * compared as whole text. Two further cases leave the journal alone and change the file's mode or
 * owner. The metadata test at the end needs no files and compares what one journal yields for its
 * source and target builds.
 */
#include "internal/updateplatform/plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/error.h"
#include "internal/updateengine/tests/journal_fixture.h"
#include "internal/updateplatform/private_paths.h"
#include "internal/updateplatform/tests/error_text.h"
#include "platform/home_folder.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;
using updateengine::Transaction;

using scripted::errorOf;

// A test-identity product journal laid out under the update root of the test's HOME, with the
// journal file written privately.
class Plan : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = TesselUpdateRoot("app.tessel.test");
    journal_ = updateengine::fixture::productJournal();
    const std::string id = journal_.transactionID;
    const std::string root = root_.string();
    updateengine::MacOSPlan& plan = *journal_.macOS;
    // Must be the namespace the root was made for, since validation compares the two.
    plan.productNamespace = "app.tessel.test";
    plan.targetAppPath = "/Applications/Tessel Test.app";
    // The trial copy is a hidden sibling of the target, named as a dot, the app's file name,
    // ".trial." and the transaction identifier. The cases below break the folder and the
    // identifier separately.
    plan.trialAppPath = "/Applications/.Tessel Test.app.trial." + id;
    plan.sourceArbiterPath = root + "/update/arbiters/" + id + "/kestrel-arbiter";
    plan.handoffPath = root + "/update-handoff.json";
    plan.resultPath = root + "/update-result.json";
    plan.serviceStatePath = root + "/update-services.json";
    fs::create_directories(root_ / "update");
    journalFile_ = root_ / "update/transaction.json";
    // The text does not match journal_, yet the plan is accepted, so what these tests exercise is
    // the file's mode and owner and not its content.
    std::ofstream(journalFile_) << "{}";
    ::chmod(journalFile_.c_str(), 0600);
  }

  fs::path root_;
  fs::path journalFile_;
  Transaction journal_;
};

TEST_F(Plan, AcceptsThePrivateLayout) { EXPECT_NO_THROW(ValidateTesselPlan(root_, journal_)); }

TEST_F(Plan, RefusesEachBrokenBinding) {
  struct Case {
    const char* name;
    std::function<void(Transaction&)> change;
    const char* error;
  };
  // The replaced trial paths still carry the right identifier, so a case is not refused for a
  // second reason.
  const std::string id = journal_.transactionID;
  // The texts also pin an order of checks. The upper-case identifier leaves the paths built on the
  // old one, so the layout is wrong too, yet the identifier's message has to come first.
  const std::vector<Case> cases{
      {"invalid journal", [](Transaction& j) { j.sourceVersion = ""; }, "invalid transaction source version: version is required"},
      {"no product namespace", [](Transaction& j) { j = updateengine::fixture::plainJournal(j.transactionID); },
       "Tessel update plan is required"},
      {"other namespace's root", [](Transaction& j) { j.macOS->productNamespace = "app.tessel"; },
       "Tessel update root does not match its namespace"},
      {"upper-case identifier",
       [](Transaction& j) { j.transactionID = "0123456789ABCDEF0123456789ABCDEF"; },
       "invalid Tessel transaction identifier"},
      {"trial path in another folder",
       [id](Transaction& j) { j.macOS->trialAppPath = "/Users/t/.Tessel Test.app.trial." + id; },
       "Tessel update transaction paths do not match the private product layout"},
      {"trial path of another transaction",
       [](Transaction& j) { j.macOS->trialAppPath = "/Applications/.Tessel Test.app.trial.ffffffffffffffffffffffffffffffff"; },
       "Tessel update transaction paths do not match the private product layout"},
      {"target path not cleaned",
       [id](Transaction& j) {
         // Both paths get the same "./", so they still agree with each other and the uncleaned
         // spelling is the one fault.
         j.macOS->targetAppPath = "/Applications/./Tessel Test.app";
         j.macOS->trialAppPath = "/Applications/./.Tessel Test.app.trial." + id;
       },
       "Tessel update transaction paths do not match the private product layout"},
      {"target not an app", [id](Transaction& j) {
         // The trial name follows the changed target name here as well, which leaves the missing
         // ".app" ending as the reason for refusal.
         j.macOS->targetAppPath = "/Applications/Tessel Test";
         j.macOS->trialAppPath = "/Applications/.Tessel Test.trial." + id;
       },
       "Tessel update transaction paths do not match the private product layout"},
      {"hand-off elsewhere", [](Transaction& j) { j.macOS->handoffPath = "/tmp/update-handoff.json"; },
       "Tessel update transaction paths do not match the private product layout"},
      {"arbiter copy elsewhere",
       [](Transaction& j) { j.macOS->sourceArbiterPath = "/tmp/kestrel-arbiter"; },
       "Tessel update transaction paths do not match the private product layout"},
  };
  for (const Case& c : cases) {
    // A fresh copy per case keeps one change from leaking into the next.
    Transaction journal = journal_;
    c.change(journal);
    EXPECT_EQ(errorOf([&] { ValidateTesselPlan(root_, journal); }), c.error) << c.name;
  }
  // Here the journal is intact and the root argument is wrong. The message is the one a wrong
  // namespace gives, because the two are checked against each other.
  EXPECT_EQ(errorOf([&] { ValidateTesselPlan(platform::homeFolder() / "elsewhere", journal_); }),
            "Tessel update root does not match its namespace");
}

TEST_F(Plan, RefusesAJournalFileOthersCanRead) {
  ::chmod(journalFile_.c_str(), 0644);
  // The journal object is still the accepted one, so the read bits for group and others are what
  // causes the refusal.
  EXPECT_EQ(errorOf([&] { ValidateTesselPlan(root_, journal_); }), "Tessel update coordination path is unsafe");
}

TEST_F(Plan, RefusesAJournalOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to give the journal away";
  // The mode stays 0600 from SetUp, so ownership is the one thing wrong and the message must
  // differ from the one for an open mode.
  ASSERT_EQ(::chown(journalFile_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(errorOf([&] { ValidateTesselPlan(root_, journal_); }),
            "Tessel update coordination is not owned by this user");
}

TEST(PlanMetadata, NamesEachBuildWithoutTheLeadingV) {
  Transaction journal = updateengine::fixture::productJournal();
  // The side picks the versions and the commit: source gives 1.4.9 with forty 1s, target gives
  // 1.4.10 with forty 2s. Namespace and display name are the same for both.
  EXPECT_EQ(TesselPlanMetadata(BuildSide::source, journal),
            (TesselAppMetadata{"app.tessel", "Tessel", "1.4.9", "1.1.0", std::string(40, '1')}));
  EXPECT_EQ(TesselPlanMetadata(BuildSide::target, journal),
            (TesselAppMetadata{"app.tessel", "Tessel", "1.4.10", "1.2.0", std::string(40, '2')}));
}

}  // namespace
}  // namespace tessel::updateplatform
