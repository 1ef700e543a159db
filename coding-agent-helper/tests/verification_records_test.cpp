/*
 * Checks which verification record, if any, is found for a package binding. The fixture creates
 * the profile's record folder with private permissions, and the tests start from a record that
 * verifies kBinding and then change one thing at a time. They keep two outcomes apart: a readable
 * record that does not match is skipped, while an entry or folder that breaks the file rules ends
 * the lookup with an exception.
 */
#include "coding-agent-helper/verification_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agents/coding_agent_error.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentCandidate;

// The three digests use different letters, so a lookup that mixed up two of them would not match.
const TesselCodingAgentCandidate kBinding{"1.2.3", "sha512-abc", std::string(64, 'a'), std::string(64, 'b'),
                                          std::string(64, 'c')};

// Builds a record that meets every rule for kBinding, provided it is saved as `id` + ".json";
// tests that need a mismatch change the result.
base::Json verifiedRecord(const std::string& id) {
  return {{"schema_version", 1},
          {"agent", "codex"},
          {"id", id},
          {"tessel_candidate",
           {{"result", "verified"},
            {"run_id", "acpr_1"},
            {"version", kBinding.version},
            {"integrity", kBinding.integrity},
            {"lock_sha256", kBinding.lockSHA256},
            {"entry_sha256", kBinding.entrySHA256},
            {"payload_sha256", kBinding.payloadSHA256},
            {"verified_at", "2026-12-18T04:00:00.250Z"}}}};
}

class VerificationRecordsTest : public ::testing::Test {
 protected:
  // The mode is set explicitly because create_directories leaves it to the umask, and a folder
  // open to others would make every lookup throw.
  void SetUp() override {
    fs::create_directories(records_);
    ::chmod(records_.c_str(), 0700);
  }

  void writeRecord(const std::string& name, const std::string& text, mode_t mode = 0600) {
    testing::writeFile(records_ / name, text, mode);
  }
  std::optional<VerifiedResult> lookup() { return verifiedResult(runtimeHome_, "codex", kBinding); }

  testing::TemporaryFolder folder_;
  // Must stay above records_, whose initializer reads it.
  fs::path runtimeHome_ = folder_.path() / ".tessel-test";
  fs::path records_ = verificationRecordFolder(runtimeHome_, "codex");
};

TEST_F(VerificationRecordsTest, FolderIsNamedAfterTheProfilesDigest) {
  // The first 32 hex digits of SHA-256("codex").
  EXPECT_EQ(records_, runtimeHome_ / "acp" / "sessions" / "57de4cf40144bdf7d00010f2f5557a7d");
}

TEST_F(VerificationRecordsTest, FindsTheRecordThatVerifiesTheBindingAsWritten) {
  // The extra member and the indented text must not matter to the match, and the member must come
  // back in the result.
  base::Json record = verifiedRecord("acps_1");
  record["extra"] = {{"kept", true}};
  writeRecord("acps_1.json", record.dump(2));
  auto found = lookup();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->file, records_ / "acps_1.json");
  EXPECT_EQ(found->record, record);
}

TEST_F(VerificationRecordsTest, SkipsRecordsThatDoNotVerifyTheBinding) {
  struct Case {
    const char* name;
    std::function<void(base::Json&)> change;
    bool verifies;
  };
  auto candidate = [](base::Json& record) -> base::Json& { return record["tessel_candidate"]; };
  // Each change leaves the rest of the record good, so one check decides each case. "named
  // differently" puts the id acps_2 into acps_1.json. "schema 1.0" is parsed from text to get a
  // floating-point number, which does not count as the integer 1. The 1970 date passes because a
  // date needs only the right form; its age plays no part.
  std::vector<Case> cases = {
      {"as written", [](base::Json&) {}, true},
      {"without fractional seconds", [&](base::Json& r) { candidate(r)["verified_at"] = "2020-01-01T00:00:00+01:00"; }, true},
      {"date long past", [&](base::Json& r) { candidate(r)["verified_at"] = "1970-01-01T00:00:00Z"; }, true},
      {"named differently", [](base::Json& r) { r["id"] = "acps_2"; }, false},
      {"id without prefix", [](base::Json& r) { r["id"] = "acps"; }, false},
      {"other agent", [](base::Json& r) { r["agent"] = "claude"; }, false},
      {"schema 2", [](base::Json& r) { r["schema_version"] = 2; }, false},
      {"schema 1.0", [](base::Json& r) { r["schema_version"] = base::parseJson("1.0"); }, false},
      {"schema as text", [](base::Json& r) { r["schema_version"] = "1"; }, false},
      {"not verified", [&](base::Json& r) { candidate(r)["result"] = "rejected"; }, false},
      {"run id without prefix", [&](base::Json& r) { candidate(r)["run_id"] = "run_1"; }, false},
      {"not a date", [&](base::Json& r) { candidate(r)["verified_at"] = "yesterday"; }, false},
      {"other version", [&](base::Json& r) { candidate(r)["version"] = "1.2.4"; }, false},
      {"other integrity", [&](base::Json& r) { candidate(r)["integrity"] = "sha512-abd"; }, false},
      {"other lock", [&](base::Json& r) { candidate(r)["lock_sha256"] = std::string(64, 'd'); }, false},
      {"other entry", [&](base::Json& r) { candidate(r)["entry_sha256"] = std::string(64, 'd'); }, false},
      {"other payload", [&](base::Json& r) { candidate(r)["payload_sha256"] = std::string(64, 'd'); }, false},
      {"candidate missing", [](base::Json& r) { r.erase("tessel_candidate"); }, false},
      {"not an object", [](base::Json& r) { r = base::Json::array({1}); }, false},
  };
  for (const Case& each : cases) {
    // Clears the previous case's file, so that the only record in the folder is the one written
    // below.
    fs::remove_all(records_ / "acps_1.json");
    base::Json record = verifiedRecord("acps_1");
    each.change(record);
    writeRecord("acps_1.json", record.dump());
    EXPECT_EQ(lookup().has_value(), each.verifies) << each.name;
  }
}

TEST_F(VerificationRecordsTest, OnlyJsonEntriesAreRead) {
  // Neither valid JSON nor private, so reading it would throw; that the lookup returns quietly
  // proves it was passed over.
  writeRecord("notes.txt", "not json", 0644);
  fs::create_directory(records_ / "folder.d");
  // Holds a record that would verify, but the extension is compared by exact case.
  writeRecord("acps_1.JSON", verifiedRecord("acps_1").dump());
  EXPECT_EQ(lookup(), std::nullopt);
  writeRecord("acps_1.json", verifiedRecord("acps_1").dump());
  EXPECT_TRUE(lookup());
}

TEST_F(VerificationRecordsTest, AnUnreadableJsonEntryEndsTheLookup) {
  // A damaged record is not skipped like one that does not match: the parser's error reaches the
  // caller.
  writeRecord("acps_bad.json", "{not json");
  EXPECT_THROW(lookup(), base::JsonError);
  // Must go first, or the next lookup could fail on this file instead of on the other one's mode.
  fs::remove(records_ / "acps_bad.json");
  // The content is good and only the mode 0644 is wrong, so the error comes from the permission
  // check.
  writeRecord("acps_open.json", verifiedRecord("acps_open").dump(), 0644);
  EXPECT_THROW(lookup(), config::TesselPrivateFileError);
}

TEST_F(VerificationRecordsTest, TheFolderMustBePrivate) {
  ::chmod(records_.c_str(), 0755);
  // The folder is empty, so the error can only come from the check of the folder itself.
  EXPECT_THROW(lookup(), config::TesselPrivateFileError);
}

TEST_F(VerificationRecordsTest, NothingWithoutARuntimeHomeOrFolder) {
  // A record that verifies does exist, so both empty results below come from the home that is
  // passed in.
  writeRecord("acps_1.json", verifiedRecord("acps_1").dump());
  EXPECT_EQ(verifiedResult(std::nullopt, "codex", kBinding), std::nullopt);
  EXPECT_EQ(verifiedResult(folder_.path() / "elsewhere", "codex", kBinding), std::nullopt);
}

TEST_F(VerificationRecordsTest, HoldsAtMostFourThousandNinetySixEntries) {
  writeRecord("acps_1.json", verifiedRecord("acps_1").dump());
  // Starts at 1 because acps_1.json already counts: with 4095 more files the folder holds exactly
  // 4096. The others have no ".json" ending and are never read, yet they use up the bound.
  for (std::size_t i = 1; i < kMaximumVerificationRecords; ++i) {
    testing::writeFile(records_ / ("other-" + std::to_string(i)), "");
  }
  EXPECT_TRUE(lookup());
  // The 4097th entry makes the lookup fail, even though a matching record is present.
  testing::writeFile(records_ / "one-more", "");
  try {
    lookup();
    ADD_FAILURE() << "4097 entries were read";
  } catch (const coding_agents::TesselCodingAgentFailure& failure) {
    EXPECT_EQ(failure.error(), coding_agents::TesselCodingAgentError::invalidPackage);
  }
}

}  // namespace
}  // namespace tessel::coding_agent_helper
