/*
 * Tests how preparing, updating and rejecting a candidate move packages between the candidate,
 * current and previous slots. The fixture builds a private folder tree, a scripted registry that
 * offers 1.0.3 and a fake node and npm; state builders then lay out slots and verification
 * records. A parameterized table runs each operation on each state and compares the result, the
 * slots left behind and the number of registry requests. Single tests after it cover promotion
 * records, damaged or half-built slots, digests that do not match, and calls that must leave the
 * disk untouched.
 */
#include "coding-agent-helper/candidate_preparation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/candidate_promotion.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agent-helper/verification_records.h"
#include "coding-agents/coding_agent_error.h"
#include "platform/testing/scripted_http_client.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using coding_agents::TesselCodingAgentStatus;
using tessel::testing::entriesOf;
using tessel::testing::modeOf;
using testing::makeSlot;
using testing::writeVerificationRecord;

// The versions rise from the old current through the prepared candidate to the registry's answer,
// so a version found in a slot tells where its package came from.
constexpr std::string_view kProfile = "codex";
const std::string kOld = "1.0.1";
const std::string kNew = "1.0.2";
const std::string kLatest = "1.0.3";

// Public: the state builders below lay out slots through it.
class CandidatePreparationTest : public ::testing::Test {
 public:
  // The client calls latestAnswer at each request, so every test sees the same registry answer.
  CandidatePreparationTest()
      : client_([this](const net::HttpRequest&) { return latestAnswer(); }) {
    // Only the parent folder is made. The root itself stays absent, so that a test can tell
    // whether an operation created it.
    fs::create_directories(work_.path() / "support");
    installation_.root = work_.path() / "support/coding-agents";
    installation_.runtimeHome = work_.path() / "runtime";
    installation_.registry = {"http", "registry.test", std::nullopt};
    fs::path npmTemplate = work_.path() / "template";
    // The template has the version that latestAnswer reports, so the fake npm and the registry
    // agree on the release.
    testing::writePackageTree(npmTemplate, kProfile, kLatest, installation_.registry);
    installation_.node = testing::writeFakeNpmNode(work_.path() / "npm", npmTemplate);
  }

  net::HttpResponse latestAnswer() const {
    // The answer has to satisfy checkMetadata: the tarball has the scheme and host of
    // installation_.registry and no port, as that origin has none.
    base::Json answer{{"name", "@agentclientprotocol/codex-acp"},
                      {"version", kLatest},
                      {"dist",
                       {{"tarball", "http://registry.test/@agentclientprotocol/codex-acp/-/codex-acp-" +
                                        kLatest + ".tgz"},
                        {"integrity", testing::kTestIntegrity}}}};
    return {200, "", {{"Content-Type", "application/json"}}, answer.dump()};
  }

  CandidatePreparation preparation() {
    // Each call replaces the lookup, so use the returned object before calling this again. A
    // change to installation_, such as a removed node, must be made before the call.
    lookup_.emplace(installation_.registry, client_);
    return CandidatePreparation(installation_, *lookup_);
  }

  fs::path preset() const { return presetFolder(installation_, kProfile); }
  fs::path slot(std::string_view name) const { return slotFolder(installation_, kProfile, name); }
  std::optional<InstalledPackage> read(std::string_view name) const {
    return installedPackage(installation_, kProfile, name);
  }
  // The record is filed under runtimeHome by the package's binding, without naming a slot, so it
  // can still be found after the package has moved. `extra` adds members such as the promotion
  // source.
  void verify(const InstalledPackage& package, const base::Json& extra = base::Json::object()) {
    writeVerificationRecord(*installation_.runtimeHome, kProfile, bindingOf(package), extra);
  }

  tessel::testing::TemporaryFolder work_;
  TesselCodingAgentInstallation installation_;
  platform::testing::ScriptedHttpClient client_;
  // Declared after client_, to which it holds a reference: members are destroyed in reverse order,
  // so the lookup goes first.
  std::optional<RegistryLookup> lookup_;
};

// What one operation left: the status or the error code, then the slots and their versions.
struct Outcome {
  // Either "state version candidateVersion" with "-" for an absent version, an error code,
  // "discarded" or "system_error".
  std::string result;
  std::map<std::string, std::string> slots;
  // Zero shows that the operation was decided from the disk alone.
  std::size_t registryRequests = 0;
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* out) {
    *out << o.result << " requests=" << o.registryRequests << " slots:";
    for (const auto& [slot, version] : o.slots) *out << " " << slot << "=" << version;
  }
};

// The first two both call prepare and differ in its last argument; reject calls discardCandidate.
enum class Operation { prepare, update, reject };

struct StateCase {
  std::string name;
  // Lays the state out; returns the candidate's binding when there is one.
  std::function<std::optional<InstalledPackage>(CandidatePreparationTest&)> state;
  Operation operation;
  Outcome expected;
};

class StateTableTest : public CandidatePreparationTest,
                       public ::testing::WithParamInterface<StateCase> {
 protected:
  Outcome run(Operation operation, const std::optional<InstalledPackage>& candidate) {
    Outcome outcome;
    try {
      if (operation == Operation::reject) {
        // Without a candidate, "x" stands in for both digests and matches no real one.
        preparation().discardCandidate(kProfile, candidate ? candidate->lockDigest : "x",
                                       candidate ? candidate->entryDigest : "x");
        outcome.result = "discarded";
      } else {
        TesselCodingAgentStatus status =
            preparation().prepare(kProfile, true, false, operation == Operation::update);
        outcome.result = status.state + " " + status.version.value_or("-") + " " +
                         status.candidateVersion.value_or("-");
      }
    } catch (const TesselCodingAgentFailure& failure) {
      outcome.result = std::string(coding_agents::code(failure.error()));
    } catch (const std::system_error&) {
      // Rejecting in the empty state ends here, as not even the root folder exists then.
      outcome.result = "system_error";
    }
    for (std::string_view name : {kSlotCurrent, kSlotCandidate, kSlotPrevious}) {
      // Slots that do not exist are left out of the map, so the comparison also proves that a slot
      // is gone. One that exists must hold a readable package.
      if (fs::exists(slot(name))) outcome.slots[std::string(name)] = read(name)->version;
    }
    // Each case gets a fresh fixture, so the count starts at zero and covers this one operation.
    outcome.registryRequests = client_.requests().size();
    return outcome;
  }
};

TEST_P(StateTableTest, MovesTheSlotsAsTheStateTableSays) {
  std::optional<InstalledPackage> candidate = GetParam().state(*this);
  EXPECT_EQ(run(GetParam().operation, candidate), GetParam().expected);
}

std::optional<InstalledPackage> emptyState(CandidatePreparationTest&) { return std::nullopt; }

// No verification record is written, which is what keeps this candidate pending instead of
// promoted.
std::optional<InstalledPackage> pendingState(CandidatePreparationTest& t) {
  return makeSlot(t.installation_, kProfile, kSlotCandidate, kNew);
}

// Both packages have records, so prepare can promote the candidate and keep the old current as
// previous.
std::optional<InstalledPackage> verifiedCandidateState(CandidatePreparationTest& t) {
  t.verify(makeSlot(t.installation_, kProfile, kSlotCurrent, kOld));
  InstalledPackage candidate = makeSlot(t.installation_, kProfile, kSlotCandidate, kNew);
  t.verify(candidate);
  return candidate;
}

// Returns no candidate although a current exists, so a reject uses digests that match nothing.
std::optional<InstalledPackage> knownGoodState(CandidatePreparationTest& t) {
  t.verify(makeSlot(t.installation_, kProfile, kSlotCurrent, kOld));
  return std::nullopt;
}

// Differs from the known good state only in the missing record; the table then expects a new
// candidate to be fetched even for a plain prepare.
std::optional<InstalledPackage> unverifiedCurrentState(CandidatePreparationTest& t) {
  makeSlot(t.installation_, kProfile, kSlotCurrent, kOld);
  return std::nullopt;
}

// A promotion that stopped right after the exchange: the new current names the old one, which
// still lies in the candidate slot.
std::optional<InstalledPackage> halfPromotedState(CandidatePreparationTest& t) {
  InstalledPackage old = makeSlot(t.installation_, kProfile, kSlotCandidate, kOld);
  InstalledPackage promoted = makeSlot(t.installation_, kProfile, kSlotCurrent, kNew);
  // The promotion source ties the new current to the package in the candidate slot. With it,
  // prepare is expected to finish the move by putting 1.0.1 into previous, without asking the
  // registry.
  t.verify(promoted, {{std::string(kPromotionSourceKey), coding_agents::encodeCandidate(bindingOf(old))}});
  return old;
}

using Slots = std::map<std::string, std::string>;
// The "-" means that no known good version is reported.
const std::string kPendingLatest = "candidate_pending - " + kLatest;

// With an unverified current the status shows "-" although the slot still holds 1.0.1, while a
// known good one gives "candidate_pending 1.0.1 1.0.3" after an update. An existing candidate is
// settled first, so an update then makes no request. Rejecting after a half promotion deletes the
// old package and leaves no previous.
INSTANTIATE_TEST_SUITE_P(
    States, StateTableTest,
    ::testing::Values(
        StateCase{"empty prepare", emptyState, Operation::prepare, {kPendingLatest, Slots{{"candidate", kLatest}}, 1}},
        StateCase{"empty update", emptyState, Operation::update, {kPendingLatest, Slots{{"candidate", kLatest}}, 1}},
        StateCase{"empty reject", emptyState, Operation::reject, {"system_error", {}, 0}},
        StateCase{"pending prepare", pendingState, Operation::prepare,
                  {"candidate_pending - " + kNew, Slots{{"candidate", kNew}}, 0}},
        StateCase{"pending update", pendingState, Operation::update,
                  {"candidate_pending - " + kNew, Slots{{"candidate", kNew}}, 0}},
        StateCase{"pending reject", pendingState, Operation::reject, {"discarded", {}, 0}},
        StateCase{"verified candidate prepare", verifiedCandidateState, Operation::prepare,
                  {"installed " + kNew + " -", Slots{{"current", kNew}, {"previous", kOld}}, 0}},
        StateCase{"verified candidate update", verifiedCandidateState, Operation::update,
                  {"installed " + kNew + " -", Slots{{"current", kNew}, {"previous", kOld}}, 0}},
        StateCase{"verified candidate reject", verifiedCandidateState, Operation::reject,
                  {"discarded", Slots{{"current", kOld}}, 0}},
        StateCase{"known good prepare", knownGoodState, Operation::prepare,
                  {"installed " + kOld + " -", Slots{{"current", kOld}}, 0}},
        StateCase{"known good update", knownGoodState, Operation::update,
                  {"candidate_pending " + kOld + " " + kLatest, Slots{{"current", kOld}, {"candidate", kLatest}}, 1}},
        StateCase{"known good reject", knownGoodState, Operation::reject,
                  {"invalid_package", Slots{{"current", kOld}}, 0}},
        StateCase{"unverified current prepare", unverifiedCurrentState, Operation::prepare,
                  {kPendingLatest, Slots{{"current", kOld}, {"candidate", kLatest}}, 1}},
        StateCase{"unverified current update", unverifiedCurrentState, Operation::update,
                  {kPendingLatest, Slots{{"current", kOld}, {"candidate", kLatest}}, 1}},
        StateCase{"unverified current reject", unverifiedCurrentState, Operation::reject,
                  {"invalid_package", Slots{{"current", kOld}}, 0}},
        StateCase{"half promoted prepare", halfPromotedState, Operation::prepare,
                  {"installed " + kNew + " -", Slots{{"current", kNew}, {"previous", kOld}}, 0}},
        StateCase{"half promoted update", halfPromotedState, Operation::update,
                  {"installed " + kNew + " -", Slots{{"current", kNew}, {"previous", kOld}}, 0}},
        StateCase{"half promoted reject", halfPromotedState, Operation::reject,
                  {"discarded", Slots{{"current", kNew}}, 0}}),
    [](const ::testing::TestParamInfo<StateCase>& info) {
      std::string name;
      // GoogleTest names may hold only letters, digits and underscores: "empty prepare" becomes
      // "empty_prepare". The cast is needed because isalnum is undefined for negative char values.
      for (char c : info.param.name) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The umask is fixed at 022 during the set-up and the promotion, so the mode check does not depend
// on who runs the test, and is put back right after.
TEST_F(CandidatePreparationTest, PromotionRecordsItsSourceAndKeepsTheOldCurrent) {
  ::mode_t old = ::umask(022);
  InstalledPackage current = makeSlot(installation_, kProfile, kSlotCurrent, kOld);
  verify(current);
  InstalledPackage candidate = makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  verify(candidate);
  preparation().prepare(kProfile, true, false, false);
  ::umask(old);
  // Looked up by the candidate's binding, although that package now lies in the current slot.
  auto record = verifiedResult(installation_.runtimeHome, kProfile, bindingOf(candidate));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->record[std::string(kPromotionSourceKey)], coding_agents::encodeCandidate(bindingOf(current)));
  // Under this umask a file created with the usual 0666 would end up 0644, so 0600 has to come
  // from an explicit mode.
  EXPECT_EQ(modeOf(record->file), 0600u);
  // Comparing bindings shows that the very packages moved, which equal version numbers would not.
  EXPECT_EQ(bindingOf(*read(kSlotCurrent)), bindingOf(candidate));
  EXPECT_EQ(bindingOf(*read(kSlotPrevious)), bindingOf(current));
}

// An unverified current is no version to go back to, so it is neither kept as previous nor named
// as a source.
TEST_F(CandidatePreparationTest, PromotionOverAnUnverifiedCurrentDropsIt) {
  makeSlot(installation_, kProfile, kSlotCurrent, kOld);
  InstalledPackage candidate = makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  verify(candidate);
  TesselCodingAgentStatus status = preparation().prepare(kProfile, true, false, false);
  EXPECT_EQ(status.version, kNew);
  // The exact set shows that no previous and no temporary folder remain; the lock file does stay.
  EXPECT_EQ(entriesOf(preset()), (std::set<std::string>{"current", "install.lock"}));
  auto record = verifiedResult(installation_.runtimeHome, kProfile, bindingOf(candidate));
  EXPECT_FALSE(record->record.contains(std::string(kPromotionSourceKey)));
}

TEST_F(CandidatePreparationTest, ADamagedPreviousDoesNotBlockPromotion) {
  verify(makeSlot(installation_, kProfile, kSlotCurrent, kOld));
  InstalledPackage candidate = makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  verify(candidate);
  // A previous slot whose lock file is not JSON. The promotion must replace it with the old
  // current, 1.0.1, instead of failing on reading it.
  fs::create_directory(slot(kSlotPrevious));
  ::chmod(slot(kSlotPrevious).c_str(), 0700);
  tessel::testing::writeFile(slot(kSlotPrevious) / "package-lock.json", "not json", 0644);
  EXPECT_EQ(preparation().prepare(kProfile, true, false, false).version, kNew);
  EXPECT_EQ(read(kSlotPrevious)->version, kOld);
}

TEST_F(CandidatePreparationTest, APromotionSourceThatDoesNotDecodeMovesNothing) {
  InstalledPackage current = makeSlot(installation_, kProfile, kSlotCurrent, kOld);
  // The source is text that does not decode to a binding. The candidate is verified and would
  // otherwise be promoted, so unchanged slots show that the source is decoded before anything
  // moves.
  verify(current, {{std::string(kPromotionSourceKey), "not an object"}});
  InstalledPackage candidate = makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  verify(candidate);
  EXPECT_THROW(preparation().prepare(kProfile, true, false, false), base::JsonError);
  EXPECT_EQ(read(kSlotCurrent)->version, kOld);
  EXPECT_EQ(read(kSlotCandidate)->version, kNew);
}

TEST_F(CandidatePreparationTest, RejectNeedsBothDigestsOfTheCandidate) {
  InstalledPackage candidate = makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  // Each pair has one right digest: first the lock digest with a wrong entry digest, then the
  // entry digest with a wrong lock digest. A check of just one of them would let a pair through.
  for (auto [lock, entry] : {std::pair{candidate.lockDigest, candidate.payloadDigest},
                             std::pair{candidate.entryDigest, candidate.entryDigest}}) {
    try {
      preparation().discardCandidate(kProfile, lock, entry);
      // Does not end the test, so the second pair is tried as well.
      ADD_FAILURE() << "discarded";
    } catch (const TesselCodingAgentFailure& failure) {
      EXPECT_EQ(failure.error(), TesselCodingAgentError::invalidPackage);
    }
  }
  EXPECT_TRUE(read(kSlotCandidate));
}

TEST_F(CandidatePreparationTest, PathsThatTakeNoLockCreateNothing) {
  struct Case {
    bool enabled;
    bool update;
    std::optional<TesselCodingAgentError> error;
  };
  // An external adapter is present in each case: a disabled profile fails, an update is refused as
  // externally managed, and a plain prepare reports "installed".
  for (Case c : {Case{false, false, TesselCodingAgentError::disabled},
                 Case{true, true, TesselCodingAgentError::externallyManaged},
                 Case{true, false, std::nullopt}}) {
    try {
      TesselCodingAgentStatus status = preparation().prepare(kProfile, c.enabled, true, c.update);
      EXPECT_EQ(status.state, "installed");
      // Reached only when nothing was thrown, so a case that expects an error fails here.
      EXPECT_FALSE(c.error);
    } catch (const TesselCodingAgentFailure& failure) {
      // An empty expected error equals no error code, so an unexpected failure is caught too.
      EXPECT_EQ(failure.error(), c.error);
    }
  }
  // The fixture did not create the root, so its absence proves that neither a lock file nor a slot
  // folder was made.
  EXPECT_FALSE(fs::exists(installation_.root));
  EXPECT_THROW(preparation().prepare("grok", true, false, false), TesselCodingAgentFailure);
}

TEST_F(CandidatePreparationTest, NoNodeFailsBeforeTheLock) {
  makeSlot(installation_, kProfile, kSlotCandidate, kNew);
  // Must precede preparation(), which is given the installation. The candidate matters too: with
  // nothing in the slots, the external adapter would be enough without node.
  installation_.node.reset();
  try {
    preparation().prepare(kProfile, true, true, false);
    FAIL() << "prepared";
  } catch (const TesselCodingAgentFailure& failure) {
    EXPECT_EQ(failure.error(), TesselCodingAgentError::missingRuntime);
  }
  // makeSlot has already made the profile's folder, so it is the lock file itself that shows
  // whether the lock was taken.
  EXPECT_FALSE(fs::exists(installation_.root / kProfile / "install.lock"));
}

TEST_F(CandidatePreparationTest, UpdateToTheSameVersionInstallsNothing) {
  // The current is already 1.0.3, the version the registry answers with. One request is needed to
  // learn that, and no candidate may follow.
  verify(makeSlot(installation_, kProfile, kSlotCurrent, kLatest));
  EXPECT_EQ(preparation().prepare(kProfile, true, false, true).state, "installed");
  EXPECT_EQ(client_.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(slot(kSlotCandidate)));
}

TEST_F(CandidatePreparationTest, HalfBuiltCandidatesAreRemovedUnderTheLock) {
  // First an empty candidate folder, then one holding nothing but npm's private files, as an
  // interrupted installation could leave it.
  for (std::string leftover : {"", "npm-private"}) {
    // create_directories follows the umask, so the modes are set by hand afterwards.
    fs::create_directories(slot(kSlotCandidate));
    ::chmod(installation_.root.c_str(), 0700);
    ::chmod(preset().c_str(), 0700);
    ::chmod(slot(kSlotCandidate).c_str(), 0700);
    if (!leftover.empty()) tessel::testing::writeFile(slot(kSlotCandidate) / leftover / "cache/x", "");
    // The digests match nothing and the call still fails, yet the leftover must be gone
    // afterwards.
    EXPECT_THROW(preparation().discardCandidate(kProfile, "x", "x"), TesselCodingAgentFailure);
    EXPECT_FALSE(fs::exists(slot(kSlotCandidate))) << leftover;
  }
  // The same kind of leftover must not stop prepare, which clears it and installs 1.0.3 as a fresh
  // candidate.
  fs::create_directories(slot(kSlotCandidate) / "npm-private");
  ::chmod(slot(kSlotCandidate).c_str(), 0700);
  EXPECT_EQ(preparation().prepare(kProfile, true, false, false).candidateVersion, kLatest);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
