/*
 * Checks both Validate overloads, for a journal and for a result, by breaking a passing value and
 * comparing the exact error text. Journal cases live in a table that drives a parameterized test,
 * so a failing rule is reported under its own name; result cases run in one loop. Rows that break
 * two rules at once fix which rule is reported first, so reordering the checks in Validate can
 * fail a test even when the same values are refused.
 */
#include "internal/updateengine/validate.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "internal/updateengine/tests/journal_fixture.h"

namespace tessel::updateengine {
namespace {

using fixture::fixedTime;
using fixture::plainJournal;
using fixture::productJournal;

// One row of the journal table: base builds a journal that passes, change edits it, and Validate
// is run on the outcome.
struct JournalCase {
  const char* name;
  // A plain function pointer, so both builders need the same signature even though only one of
  // them uses the identifier.
  Transaction (*base)(std::string);
  std::function<void(Transaction&)> change;
  // The error text, or none when the journal passes.
  std::optional<std::string> error;
};

// Drops the identifier it is given; the product fixture takes no argument.
Transaction product(std::string) { return productJournal(); }
Transaction plain(std::string id) { return plainJournal(id); }

// Rows run from the general rules to the product ones. Where a later rule is under test, the row
// first satisfies the earlier ones: BindingsOnWindows adds a WindowsPlan, since otherwise the
// missing plan would be reported instead. OneBindingAlone sets a well-formed digest of 64 digits,
// so what fails is the absence of the other bindings. UppercaseCommit keeps the length of 40, so
// only the letter case is wrong. Equal or lower versions are refused for the production namespace
// but pass under app.tessel.test.
const JournalCase kJournalCases[] = {
    {"ProductJournalPasses", product, [](Transaction&) {}, std::nullopt},
    {"PlainJournalPasses", plain, [](Transaction&) {}, std::nullopt},
    {"SchemaTwo", plain, [](Transaction& t) { t.schemaVersion = 2; },
     "unsupported update transaction schema: 2"},
    {"SchemaCheckedBeforeAll", plain, [](Transaction& t) { t.schemaVersion = 0; t.transactionID = ""; },
     "unsupported update transaction schema: 0"},
    {"BlankID", plain, [](Transaction& t) { t.transactionID = " \t"; }, "update transaction id is required"},
    {"Platform", plain, [](Transaction& t) { t.platform = "linux"; },
     "unsupported update transaction platform: linux"},
    {"SourceVersionMissing", plain, [](Transaction& t) { t.sourceVersion = " v "; },
     "invalid transaction source version: version is required"},
    {"TargetVersionDot", plain, [](Transaction& t) { t.targetVersion = "1.2.3."; },
     "invalid transaction target version: version cannot end with a dot: \"1.2.3.\""},
    {"BlankActiveVersionSkipped", plain, [](Transaction& t) { t.activeVersion = "  "; }, std::nullopt},
    {"ActiveVersion", plain, [](Transaction& t) { t.activeVersion = "1/2"; },
     "invalid transaction active version: version contains path-unsafe characters: \"1/2\""},
    {"FallbackVersion", plain, [](Transaction& t) { t.fallbackVersion = "1.2 3"; },
     "invalid transaction fallback version: version contains whitespace or control characters: \"1.2 3\""},
    {"VersionsBeforeState", plain, [](Transaction& t) { t.sourceVersion = ""; t.state = "x"; },
     "invalid transaction source version: version is required"},
    {"State", plain, [](Transaction& t) { t.state = "done"; }, "unsupported update transaction state: done"},
    {"Phase", plain, [](Transaction& t) { t.phase = "swap"; }, "unsupported update transaction phase: swap"},
    {"StartedAtZero", plain, [](Transaction& t) { t.startedAt = Timestamp{}; },
     "update transaction timestamps are required"},
    {"UpdatedAtZero", plain, [](Transaction& t) { t.updatedAt = Timestamp{}; },
     "update transaction timestamps are required"},
    {"WindowsWithoutPlan", plain, [](Transaction& t) { t.platform = "windows"; },
     "windows update transaction requires windows plan"},
    {"WindowsWithPlan", plain, [](Transaction& t) { t.platform = "windows"; t.windows = WindowsPlan{}; },
     std::nullopt},
    {"DarwinWithoutPlan", plain, [](Transaction& t) { t.macOS.reset(); },
     "macOS update transaction requires macOS plan"},
    {"CommittedWithoutCompletionPasses", plain, [](Transaction& t) { t.state = "committed"; t.phase = "commit"; },
     std::nullopt},
    {"EqualCommits", product, [](Transaction& t) { t.macOS->targetCommit = t.macOS->sourceCommit; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"BootstrapMigrationWithBindings", product, [](Transaction& t) { t.macOS->bootstrapMigration = true; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"OneBindingAlone", plain, [](Transaction& t) { t.macOS->sourceArbiterSHA256 = std::string(64, 'a'); },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"BindingsOnWindows", product, [](Transaction& t) { t.platform = "windows"; t.windows = WindowsPlan{}; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"UnknownNamespace", product, [](Transaction& t) { t.macOS->productNamespace = "app.tessel.dev"; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"UppercaseCommit", product, [](Transaction& t) { t.macOS->sourceCommit = std::string(40, 'A'); },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"ShortDigest", product, [](Transaction& t) { t.macOS->sourceArbiterSHA256.pop_back(); },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"RuntimeVersionWithV", product, [](Transaction& t) { t.macOS->targetRuntimeVersion = "v1.2.0"; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"ProductVersionLeadingZero", product, [](Transaction& t) { t.targetVersion = "1.04.10"; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"ProductVersionTwoParts", product, [](Transaction& t) { t.sourceVersion = "1.4"; },
     "Tessel update transaction has incomplete or invalid build bindings"},
    {"ProductionEqualVersion", product, [](Transaction& t) { t.sourceVersion = "1.5.0"; t.targetVersion = "1.5.0"; },
     "Tessel Production update requires a higher product version"},
    {"ProductionLowerVersion", product, [](Transaction& t) { t.sourceVersion = "v2.0.0"; t.targetVersion = "1.9.9"; },
     "Tessel Production update requires a higher product version"},
    {"TestNamespaceEqualVersion", product,
     [](Transaction& t) { t.sourceVersion = "1.5.0"; t.targetVersion = "1.5.0"; t.macOS->productNamespace = "app.tessel.test"; },
     std::nullopt},
    {"TestNamespaceLowerVersion", product,
     [](Transaction& t) { t.sourceVersion = "1.5.0"; t.targetVersion = "1.4.0"; t.macOS->productNamespace = "app.tessel.test"; },
     std::nullopt},
};

class JournalValidationTest : public ::testing::TestWithParam<JournalCase> {};

// The comparison is on the whole message, so a journal refused by a different rule than the
// expected one fails the test too.
TEST_P(JournalValidationTest, AppliesTheRulesInOrder) {
  const JournalCase& c = GetParam();
  // The identifier reaches only the plain builder. The journal is a local copy, so a change cannot
  // leak into another case.
  Transaction journal = c.base("plain-1");
  c.change(journal);
  // No error text means the journal must pass; returning here also keeps the code below from
  // reading an empty optional.
  if (!c.error) {
    EXPECT_NO_THROW(Validate(journal));
    return;
  }
  try {
    Validate(journal);
    // Reached only when Validate did not throw. Without this line a rule that stopped working
    // would let its case pass unnoticed.
    ADD_FAILURE() << "no error, expected " << *c.error;
  } catch (const std::exception& error) {
    // One side is a std::string, so this compares the characters and not two pointers.
    EXPECT_EQ(error.what(), *c.error);
  }
}

// The row's name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Rules, JournalValidationTest, ::testing::ValuesIn(kJournalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The smallest result the cases start from. The active and fallback versions stay empty, which
// Validate accepts, and rolled_back serves as a terminal state.
Result validResult() {
  Result result;
  result.schemaVersion = 1;
  result.transactionID = "t-1";
  result.platform = "windows";
  result.sourceVersion = "1.0.0";
  result.targetVersion = "1.0.1";
  result.state = "rolled_back";
  result.completedAt = fixedTime();
  return result;
}

TEST(ResultValidationTest, AppliesTheRulesInOrder) {
  struct Case {
    std::function<void(Result&)> change;
    const char* error;
  };
  // The first row breaks the schema and the identifier together and expects the schema error,
  // which fixes their order. The others break one field each. Darwin with a capital is refused, so
  // platform names are matched by case. The control character in the fallback version shows up
  // escaped in the message, not raw.
  const Case cases[] = {
      {[](Result& r) { r.schemaVersion = 3; r.transactionID = ""; }, "unsupported update result schema: 3"},
      {[](Result& r) { r.transactionID = " "; }, "update result transaction id is required"},
      {[](Result& r) { r.platform = "Darwin"; }, "unsupported update result platform: Darwin"},
      {[](Result& r) { r.sourceVersion = ""; }, "invalid result source version: version is required"},
      {[](Result& r) { r.targetVersion = "1:2"; },
       "invalid result target version: version contains path-unsafe characters: \"1:2\""},
      {[](Result& r) { r.activeVersion = "1."; }, "invalid result active version: version cannot end with a dot: \"1.\""},
      {[](Result& r) { r.fallbackVersion = "1\x01"; },
       "invalid result fallback version: version contains whitespace or control characters: \"1\\x01\""},
      {[](Result& r) { r.state = "trial"; }, "update result is not terminal: trial"},
      {[](Result& r) { r.completedAt = Timestamp{}; }, "update result completion timestamp is required"},
  };
  // The starting value must pass by itself; otherwise a case below could be refused for a reason
  // that has nothing to do with its change.
  EXPECT_NO_THROW(Validate(validResult()));
  for (const Case& c : cases) {
    // A fresh result for each case keeps one broken field from hiding the error of the next.
    Result result = validResult();
    c.change(result);
    try {
      Validate(result);
      ADD_FAILURE() << "no error, expected " << c.error;
    } catch (const std::exception& error) {
      // The expected text is wrapped in a std::string because comparing two char pointers would
      // compare addresses.
      EXPECT_EQ(error.what(), std::string(c.error));
    }
  }
}

}  // namespace
}  // namespace tessel::updateengine
