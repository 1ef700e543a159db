/*
 * Checks which update plans the macOS driver accepts, without bundles or running services. Each
 * case takes a valid journal, changes one field and compares the error text from
 * DarwinDriver::plan, where an empty text means acceptance. A blank root is refused earlier, in
 * the constructor.
 */
#include <gtest/gtest.h>

#include <functional>

#include "internal/updateengine/tests/journal_fixture.h"
#include "internal/updateplatform/darwin_driver.h"
#include "internal/updateplatform/driver_messages.h"

namespace tessel::updateplatform {
namespace {

using updateengine::Transaction;

// Builds a new driver for each journal, so no case depends on an earlier one.
std::string planFailure(const Transaction& journal) {
  DarwinDriver driver("/tmp/update-root");
  try {
    driver.plan(journal);
    return "";
  } catch (const std::exception& error) {
    return error.what();
  }
}

TEST(DriverPlanTest, RefusesABlankRoot) {
  try {
    DarwinDriver driver(" \n");
    // Reached when the constructor does not throw; FAIL records the failure and returns, so the
    // handler is not involved.
    FAIL() << "a blank root was taken";
  } catch (const std::exception& error) {
    EXPECT_STREQ(error.what(), kMacOSUpdateRootRequired);
  }
}

TEST(DriverPlanTest, StandaloneRulesInOrder) {
  struct Case {
    const char* name;
    std::function<void(Transaction&)> change;
    std::string expected;
  };
  // Paths are compared after cleaning: "/Applications/./x/../.K.app.trial/" becomes
  // "/Applications/.K.app.trial" and counts as a sibling.
  const std::vector<Case> cases = {
      {"valid", [](Transaction&) {}, ""},
      {"windows", [](Transaction& j) { j.platform = "windows"; }, kMacOSPlanRequired},
      {"no plan", [](Transaction& j) { j.macOS.reset(); }, kMacOSPlanRequired},
      {"blank trial", [](Transaction& j) { j.macOS->trialAppPath = "  "; }, kAppPathsRequired},
      {"other folder", [](Transaction& j) { j.macOS->trialAppPath = "/Users/a/.Kestrel.app.trial"; },
       kAppsMustBeSiblings},
      {"siblings once cleaned", [](Transaction& j) { j.macOS->trialAppPath = "/Applications/./x/../.K.app.trial/"; },
       ""},
      {"blank hand-off", [](Transaction& j) { j.macOS->handoffPath = ""; }, kCoordinationPathsRequired},
      {"blank result", [](Transaction& j) { j.macOS->resultPath = " "; }, kCoordinationPathsRequired},
  };
  for (const auto& row : cases) {
    Transaction journal = updateengine::fixture::plainJournal();
    // Both paths are filled in before the row's change, so a row can blank either one and the
    // others pass that rule.
    journal.macOS->handoffPath = "/tmp/h.json";
    journal.macOS->resultPath = "/tmp/r.json";
    row.change(journal);
    EXPECT_EQ(planFailure(journal), row.expected) << row.name;
  }
}

}  // namespace
}  // namespace tessel::updateplatform
