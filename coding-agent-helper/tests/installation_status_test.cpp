/*
 * Checks how a coding agent's installation is reported, at two levels. inspect() turns plain facts
 * into a status record and is tested with a table that needs no files. status() is run against
 * slot folders that make() builds in a temporary folder and that the tests then leave unverified,
 * verify or damage. A current slot counts as installed only with a verification record for its
 * binding; without one, a candidate makes the status pending and no candidate makes it fail.
 */
#include "coding-agent-helper/installation_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/installed_package.h"
#include "coding-agent-helper/status_inspection.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agents/coding_agent_error.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using coding_agents::TesselCodingAgentStatus;

struct InspectCase {
  StatusFacts facts;
  std::string state;
};

TEST(StatusInspectionTest, FirstMatchingRowOfTheStateTableWins) {
  const std::optional<std::string> some = "1.0.0";
  const std::optional<std::string> none;
  // The parameters take the candidate before the current version, while StatusFacts is filled with
  // the external flag, the current version and then the candidate. Swapping the two strings would
  // still compile.
  auto facts = [](bool enabled, bool node, std::optional<std::string> candidate, std::optional<std::string> current,
                  bool external) {
    return StatusFacts{"codex", enabled, node, external, std::move(current), std::move(candidate)};
  };
  // Disabled comes before everything else, then the missing runtime, then a pending candidate. An
  // adapter found elsewhere makes up for missing node only when both versions are empty: the third
  // row has a candidate and ends as missing_runtime, the sixth has neither version and ends as
  // installed.
  std::vector<InspectCase> cases = {
      {facts(false, true, some, some, true), "disabled"},
      {facts(false, false, none, none, false), "disabled"},
      {facts(true, false, some, none, true), "missing_runtime"},
      {facts(true, false, none, some, true), "missing_runtime"},
      {facts(true, false, none, none, false), "missing_runtime"},
      {facts(true, false, none, none, true), "installed"},
      {facts(true, true, some, some, false), "candidate_pending"},
      {facts(true, true, none, some, false), "installed"},
      {facts(true, true, none, none, true), "installed"},
      {facts(true, true, none, none, false), "missing_adapter"},
  };
  for (const InspectCase& each : cases) {
    TesselCodingAgentStatus status = inspect(each.facts);
    EXPECT_EQ(status.state, each.state);
    EXPECT_EQ(status.profile, "codex");
    EXPECT_EQ(status.authentication, "not_checked");
    // This depends on the versions alone, so the first row is managed even though its state is
    // disabled.
    EXPECT_EQ(status.managed, each.facts.installedVersion || each.facts.candidateVersion);
    EXPECT_EQ(status.version, each.facts.installedVersion);
    EXPECT_EQ(status.candidateVersion, each.facts.candidateVersion);
    // The facts hold version strings but no digests, so there is nothing to build a binding from;
    // status() supplies it.
    EXPECT_EQ(status.candidate, std::nullopt);
  }
}

class InstallationStatusTest : public ::testing::Test {
 protected:
  fs::path slot(std::string_view name) { return slotFolder(installation_, "codex", name); }
  InstalledPackage make(std::string_view name, const std::string& version = "1.0.0") {
    return testing::makeSlot(installation_, "codex", name, version);
  }
  // Asks about an enabled profile with no adapter elsewhere. Exceptions other than
  // TesselCodingAgentFailure are not turned into a code here.
  std::optional<TesselCodingAgentError> statusError() {
    try {
      status(installation_, "codex", true, false);
      return std::nullopt;
    } catch (const TesselCodingAgentFailure& failure) {
      return failure.error();
    }
  }

  tessel::testing::TemporaryFolder folder_;
  // Built after folder_, whose path it uses. Node is present by default, so the test for a missing
  // runtime resets it.
  TesselCodingAgentInstallation installation_{folder_.path() / "coding-agents", fs::path("/usr/bin/node"), {},
                                              folder_.path() / ".tessel-test", {"http", "127.0.0.1", 4873}};
};

TEST_F(InstallationStatusTest, ADisabledProfileIsDisabledWhateverItsSlots) {
  // A slot folder with mode 0755 is refused when it is read, as the candidate test at the end
  // shows. Here a plain record still comes back, with managed false although the slot exists.
  make(kSlotCurrent);
  ::chmod(slot(kSlotCurrent).c_str(), 0755);
  EXPECT_EQ(status(installation_, "codex", false, true),
            (TesselCodingAgentStatus{"codex", "disabled", "not_checked", false, {}, {}, {}}));
  // Being disabled does not excuse an unknown name: a profile outside the managed presets still
  // throws.
  EXPECT_THROW(status(installation_, "grok", false, true), TesselCodingAgentFailure);
}

TEST_F(InstallationStatusTest, NoSlotsNoNodeAndAnAdapterElsewhereIsInstalledUnmanaged) {
  installation_.node.reset();
  EXPECT_EQ(status(installation_, "codex", true, true),
            (TesselCodingAgentStatus{"codex", "installed", "not_checked", false, {}, {}, {}}));
  EXPECT_EQ(status(installation_, "codex", true, false).state, "missing_runtime");
}

TEST_F(InstallationStatusTest, AnUnverifiedCurrentWithACandidateIsPending) {
  make(kSlotCurrent);
  InstalledPackage candidate = make(kSlotCandidate, "1.1.0");
  TesselCodingAgentStatus record = status(installation_, "codex", true, false);
  // The current slot holds 1.0.0 but has no record, so the version stays empty. The candidate
  // alone provides 1.1.0, the binding and the managed flag.
  EXPECT_EQ(record, (TesselCodingAgentStatus{"codex", "candidate_pending", "not_checked", true, std::nullopt,
                                             "1.1.0", bindingOf(candidate)}));
}

TEST_F(InstallationStatusTest, AnUntrustedCurrentWithoutACandidateIsRefused) {
  make(kSlotCurrent);
  EXPECT_EQ(statusError(), TesselCodingAgentError::invalidPackage);
  // An unreadable current slot is untrusted too.
  fs::remove(slot(kSlotCurrent) / "package-lock.json");
  EXPECT_EQ(statusError(), TesselCodingAgentError::invalidPackage);
}

TEST_F(InstallationStatusTest, AVerifiedCurrentIsInstalledWithItsVersion) {
  InstalledPackage current = make(kSlotCurrent);
  // This record is the only difference from the refused case above, where the same slot led to
  // invalidPackage.
  testing::writeVerificationRecord(*installation_.runtimeHome, "codex", bindingOf(current));
  EXPECT_EQ(status(installation_, "codex", true, false),
            (TesselCodingAgentStatus{"codex", "installed", "not_checked", true, "1.0.0", {}, {}}));
}

TEST_F(InstallationStatusTest, ACandidateThatCannotBeReadFailsTheStatus) {
  make(kSlotCandidate);
  ::chmod(slot(kSlotCandidate).c_str(), 0755);
  // The file error reaches the caller with its own type instead of becoming a coding agent
  // failure.
  EXPECT_THROW(status(installation_, "codex", true, false), config::TesselPrivateFileError);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
