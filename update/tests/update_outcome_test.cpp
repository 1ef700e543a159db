/*
 * Checks how the text of an update journal is judged by the build that reads it. parse gets the
 * text, the build's environment and commit, its bundle path and a callback that tells whether a
 * path exists. A journal that does not fit this build and bundle raises TesselUpdateError; one
 * that fits yields the transaction id, a state and a flag for a trial bundle still present. The
 * tests edit one valid journal and fake the callback, so no real bundle is needed.
 */
#include "update/update_outcome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using Environment = config::TesselDeploymentMetadata::Environment;
using State = TesselUpdateOutcome::State;

// The id has 32 hex digits and a commit 40; the rejected cases include one of each that is a digit
// short.
const std::string kID = "0123456789abcdef0123456789abcdef";
const std::string kSource(40, 'a');
const std::string kTarget(40, 'b');
const std::string kThird(40, 'c');
const fs::path kApp = "/Users/u/Applications/Tessel Test.app";
// A dot, the bundle's file name, ".trial." and the id, in the bundle's own folder. Rejected cases
// break the folder, the dot and the id in turn.
const std::string kTrial = "/Users/u/Applications/.Tessel Test.app.trial." + kID;

// The baseline: in state committed it is accepted for kTarget, so a rejected variant fails through
// its edit or its reading build.
base::Json validJournal(const std::string& state) {
  return {{"schema_version", 1},
          {"transaction_id", kID},
          {"platform", "darwin"},
          {"state", state},
          {"macos",
           {{"product_namespace", "app.tessel.test"},
            {"target_app_path", kApp.string()},
            {"trial_app_path", kTrial},
            {"source_commit", kSource},
            {"target_commit", kTarget}}}};
}

config::TesselDeploymentMetadata build(const std::string& commit,
                                       Environment environment = Environment::test) {
  config::TesselDeploymentMetadata metadata;
  metadata.environment = environment;
  metadata.sourceCommit = commit;
  return metadata;
}

// The outcome of `data` for the test build of `commit` at kApp, whose trial path exists when
// `trialExists`; the paths asked about are kept in `asked`.
TesselUpdateOutcome parse(const std::string& data, const std::string& commit,
                          bool trialExists = false, std::vector<fs::path>* asked = nullptr,
                          Environment environment = Environment::test,
                          const fs::path& app = kApp) {
  return TesselUpdateOutcome::parse(data, build(commit, environment), app,
                                    [&](const fs::path& path) {
                                      if (asked) asked->push_back(path);
                                      return trialExists;
                                    });
}

struct RejectedCase {
  const char* name;
  std::function<void(base::Json&)> edit;
  // A committed journal belongs to the target build, so cases that name no commit fail on their
  // edit alone.
  std::string commit = kTarget;
};

// Lets googletest show the case name; without it the parameter would be printed as raw bytes.
void PrintTo(const RejectedCase& c, std::ostream* out) { *out << c.name; }

class RejectedJournalTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedJournalTest, ThrowsNeedsAttentionWithoutAskingForTheTrial) {
  base::Json journal = validJournal("committed");
  GetParam().edit(journal);
  std::vector<fs::path> asked;
  try {
    // The callback would report the trial as present, so the empty list below shows that the
    // refusal came before any lookup.
    parse(journal.dump(), GetParam().commit, true, &asked);
    FAIL() << "accepted";
  } catch (const TesselUpdateError& error) {
    EXPECT_EQ(error.kind(), TesselUpdateError::Kind::needsAttention);
  }
  EXPECT_TRUE(asked.empty());
}

// Adds or replaces one key of the plan; the journal must still have its macos object.
void setPlan(base::Json& journal, const char* key, base::Json value) {
  journal["macos"][key] = std::move(value);
}

// A schema of "1", true or 1.5 is refused, not converted to 1. The upper-case target commit is
// paired with a reader of the same 40 letters, so a mismatch cannot be the cause. The last four
// cases are well formed and fail on who reads them: committed needs the target build, rolled_back
// the source build, and trial or failed one of the two.
INSTANTIATE_TEST_SUITE_P(
    Bindings, RejectedJournalTest,
    ::testing::Values(
        RejectedCase{"TopLevelArray", [](base::Json& j) { j = base::Json::array({j}); }},
        RejectedCase{"EmptyObject", [](base::Json& j) { j = base::Json::object(); }},
        RejectedCase{"SchemaTwo", [](base::Json& j) { j["schema_version"] = 2; }},
        RejectedCase{"SchemaMissing", [](base::Json& j) { j.erase("schema_version"); }},
        RejectedCase{"SchemaAsText", [](base::Json& j) { j["schema_version"] = "1"; }},
        RejectedCase{"SchemaAsBoolean", [](base::Json& j) { j["schema_version"] = true; }},
        RejectedCase{"SchemaWithFraction", [](base::Json& j) { j["schema_version"] = 1.5; }},
        RejectedCase{"UpperCaseID",
                     [](base::Json& j) { j["transaction_id"] = "0123456789ABCDEF0123456789abcdef"; }},
        RejectedCase{"ShortID", [](base::Json& j) { j["transaction_id"] = kID.substr(1); }},
        RejectedCase{"PlanMissing", [](base::Json& j) { j.erase("macos"); }},
        RejectedCase{"PlanNotAnObject", [](base::Json& j) { j["macos"] = "darwin"; }},
        RejectedCase{"ProductionNamespaceForTestBuild",
                     [](base::Json& j) { setPlan(j, "product_namespace", "app.tessel"); }},
        RejectedCase{"NamespaceMissing", [](base::Json& j) { j["macos"].erase("product_namespace"); }},
        RejectedCase{"AppMoved",
                     [](base::Json& j) { setPlan(j, "target_app_path", "/Applications/Tessel Test.app"); }},
        RejectedCase{"TrialInAnotherFolder",
                     [](base::Json& j) {
                       setPlan(j, "trial_app_path", "/tmp/.Tessel Test.app.trial." + kID);
                     }},
        RejectedCase{"TrialOfAnotherTransaction",
                     [](base::Json& j) {
                       // The suffix is well formed with its 32 digits, but it is not this
                       // journal's transaction_id.
                       setPlan(j, "trial_app_path",
                               "/Users/u/Applications/.Tessel Test.app.trial." + std::string(32, 'f'));
                     }},
        RejectedCase{"TrialWithoutLeadingDot",
                     [](base::Json& j) {
                       setPlan(j, "trial_app_path", "/Users/u/Applications/Tessel Test.app.trial." + kID);
                     }},
        RejectedCase{"SourceCommitOf39Digits",
                     [](base::Json& j) { setPlan(j, "source_commit", std::string(39, 'a')); }},
        RejectedCase{"TargetCommitUpperCase",
                     [](base::Json& j) { setPlan(j, "target_commit", std::string(40, 'B')); },
                     std::string(40, 'B')},
        RejectedCase{"TargetCommitMissing", [](base::Json& j) { j["macos"].erase("target_commit"); }},
        RejectedCase{"StateMissing", [](base::Json& j) { j.erase("state"); }},
        RejectedCase{"StateNotText", [](base::Json& j) { j["state"] = 3; }},
        RejectedCase{"CommittedReadBySource", [](base::Json&) {}, kSource},
        RejectedCase{"RolledBackReadByTarget", [](base::Json& j) { j["state"] = "rolled_back"; }},
        RejectedCase{"TrialReadByThirdBuild", [](base::Json& j) { j["state"] = "trial"; }, kThird},
        RejectedCase{"FailedReadByThirdBuild", [](base::Json& j) { j["state"] = "failed"; }, kThird}),
    [](const ::testing::TestParamInfo<RejectedCase>& info) { return std::string(info.param.name); });

TEST(UpdateOutcomeTest, CommittedIsPendingWhileTheTrialPathExists) {
  std::vector<fs::path> asked;
  // The last field follows the callback's answer, true or false, while the state stays committed.
  // The path is looked up once.
  EXPECT_EQ(parse(validJournal("committed").dump(), kTarget, true, &asked),
            (TesselUpdateOutcome{kID, State::committed, true}));
  EXPECT_EQ(asked, std::vector<fs::path>{kTrial});
  EXPECT_EQ(parse(validJournal("committed").dump(), kTarget, false),
            (TesselUpdateOutcome{kID, State::committed, false}));
}

TEST(UpdateOutcomeTest, OtherStatesClassifyForSourceAndTargetBuilds) {
  struct Case {
    std::string state;
    std::string commit;
    State expected;
  };
  // Read by the source or target build, an unsettled or failed transaction is a returned outcome,
  // whereas a third build gets an exception. A state the parser does not know also becomes
  // needsAttention instead of being refused.
  for (const Case& c : std::vector<Case>{{"rolled_back", kSource, State::rolledBack},
                                         {"trial", kSource, State::needsAttention},
                                         {"trial", kTarget, State::needsAttention},
                                         {"failed", kSource, State::needsAttention},
                                         {"failed", kTarget, State::needsAttention},
                                         {"staged", kTarget, State::needsAttention},
                                         {"rolling_back", kSource, State::needsAttention},
                                         {"something new", kTarget, State::needsAttention}}) {
    SCOPED_TRACE(c.state + " read by " + c.commit.substr(0, 1));
    // A trial path that exists changes nothing outside `committed`.
    EXPECT_EQ(parse(validJournal(c.state).dump(), c.commit, true),
              (TesselUpdateOutcome{kID, c.expected, false}));
  }
}

TEST(UpdateOutcomeTest, ProductionBuildReadsOnlyProductionJournals) {
  // The baseline names the test namespace, so a production build refuses it; with "app.tessel" in
  // its place the same journal is accepted.
  base::Json journal = validJournal("committed");
  EXPECT_THROW(parse(journal.dump(), kTarget, false, nullptr, Environment::production),
               TesselUpdateError);
  setPlan(journal, "product_namespace", "app.tessel");
  EXPECT_EQ(parse(journal.dump(), kTarget, false, nullptr, Environment::production).state,
            State::committed);
}

TEST(UpdateOutcomeTest, ExtraKeysAndAFloatingSchemaOneAreAccepted) {
  base::Json journal = validJournal("committed");
  journal["schema_version"] = 1.0;
  journal["unknown"] = {1, 2};
  // Not a path, and still accepted: this key has no part in the decision.
  setPlan(journal, "source_arbiter_path", 7);
  EXPECT_EQ(parse(journal.dump(), kTarget).state, State::committed);
}

TEST(UpdateOutcomeTest, BundlePathWithTrailingSeparatorMatches) {
  // In std::filesystem a path with a trailing separator does not compare equal to the same path
  // without one, so the parser has to allow for it when matching target_app_path.
  EXPECT_EQ(parse(validJournal("committed").dump(), kTarget, false, nullptr, Environment::test,
                  kApp.string() + "/")
                .state,
            State::committed);
}

TEST(UpdateOutcomeTest, SizeLimitIsOneMiBInclusive) {
  const std::size_t limit = 1024 * 1024;
  std::string text = validJournal("committed").dump();
  // Trailing spaces are valid JSON whitespace, so the text reaches exactly 1,048,576 bytes and
  // still parses.
  text.append(limit - text.size(), ' ');
  EXPECT_EQ(parse(text, kTarget).state, State::committed);

  // One byte more is refused before parsing: a syntax error would otherwise surface.
  std::string tooLarge(limit + 1, '{');
  try {
    parse(tooLarge, kTarget);
    FAIL() << "accepted";
  } catch (const TesselUpdateError& error) {
    EXPECT_EQ(error.kind(), TesselUpdateError::Kind::needsAttention);
  }
}

TEST(UpdateOutcomeTest, NonJSONThrowsTheParserError) {
  // Broken or empty text lets the JSON error through, so callers have to handle JsonError as well
  // as TesselUpdateError.
  EXPECT_THROW(parse("{\"schema_version\": 1,", kTarget), base::JsonError);
  EXPECT_THROW(parse("", kTarget), base::JsonError);
}

}  // namespace
}  // namespace tessel::update
