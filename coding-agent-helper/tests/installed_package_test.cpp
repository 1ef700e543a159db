/*
 * Tests how a slot holding an npm package is read back as an InstalledPackage with its version,
 * integrity, entry path and digests. Before each test SetUp builds a well-formed candidate slot
 * and keeps its parsed lock file and manifest, which the tests copy, alter and write back before
 * reading the slot again. Three kinds of outcome are kept apart: nullopt for an absent slot, a
 * TesselCodingAgentFailure for content that breaks the rules, and file or parser exceptions that
 * pass through unchanged. The last test adds the verification record without which a current
 * package is not known good.
 */
#include "coding-agent-helper/installed_package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/payload_digest.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agents/coding_agent_error.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;

class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override { remake(); }

  // A fresh slot as npm leaves it; the lock file and manifest as written.
  void remake() {
    // Writing over the old slot would not undo damage such as a link or a folder in place of a
    // file, so it is removed first.
    fs::remove_all(slot_);
    testing::makeSlot(installation_, "codex", kSlotCandidate, "1.0.0");
    lock_ = base::parseJson(tessel::testing::readFile(slot_ / "package-lock.json"));
    manifest_ = base::parseJson(tessel::testing::readFile(packageFolder_ / "package.json"));
  }

  // The defaults name the slot that SetUp builds. Only failures with a code are caught, so a
  // private file or JSON error escapes and fails a test that did not expect it.
  std::optional<TesselCodingAgentError> readError(std::string_view profile = "codex",
                                                  std::string_view slot = kSlotCandidate) {
    try {
      installedPackage(installation_, profile, slot);
      return std::nullopt;
    } catch (const TesselCodingAgentFailure& failure) {
      return failure.error();
    }
  }
  void writeManifest(const base::Json& manifest) { tessel::testing::writeFile(packageFolder_ / "package.json", manifest.dump()); }
  // The explicit 0600 matters: a lock file with mode 0644 is refused with a private file error,
  // which would hide the rule a test is after.
  void writeLock(const base::Json& lock) { tessel::testing::writeFile(slot_ / "package-lock.json", lock.dump(), 0600); }

  tessel::testing::TemporaryFolder folder_;
  // No node path is given, because reading a package does not need one.
  TesselCodingAgentInstallation installation_{folder_.path() / "coding-agents", std::nullopt, {},
                                              folder_.path() / ".tessel-test", {"http", "127.0.0.1", 4873}};
  // The initializers form a chain from folder_ through installation_ and slot_ to packageFolder_,
  // so the declaration order has to stay.
  fs::path slot_ = slotFolder(installation_, "codex", kSlotCandidate);
  fs::path packageFolder_ = slot_ / "node_modules/@agentclientprotocol/codex-acp";
  base::Json lock_;
  base::Json manifest_;
};

TEST_F(InstalledPackageTest, ReadsTheSlotAndItsThreeDigests) {
  auto package = installedPackage(installation_, "codex", kSlotCandidate);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->version, "1.0.0");
  EXPECT_EQ(package->integrity, testing::kTestIntegrity);
  EXPECT_EQ(package->entry, packageFolder_ / "dist/index.js");
  // The expected digest is taken over the file's bytes, so a change of whitespace that leaves the
  // JSON equal still gives another digest.
  EXPECT_EQ(package->lockDigest, base::sha256Hex(tessel::testing::readFile(slot_ / "package-lock.json")));
  EXPECT_EQ(package->entryDigest, base::sha256Hex(tessel::testing::readFile(packageFolder_ / "dist/index.js")));
  EXPECT_EQ(package->payloadDigest, payloadDigest(slot_));
  EXPECT_EQ(bindingOf(*package), (coding_agents::TesselCodingAgentCandidate{"1.0.0", testing::kTestIntegrity,
                                                                             package->lockDigest, package->entryDigest,
                                                                             package->payloadDigest}));
  // SetUp does not create the previous slot, and an absent slot is an empty result, not an error.
  EXPECT_EQ(installedPackage(installation_, "codex", kSlotPrevious), std::nullopt);
}

TEST_F(InstalledPackageTest, OnlyTheManagedPresetsAndTheThreeSlots) {
  for (const char* profile : {"grok", "custom", "Codex", ""}) EXPECT_EQ(readError(profile), TesselCodingAgentError::invalidInput);
  // Slot names are compared exactly. A trailing slash is refused and not normalized away, although
  // it would lead to the same folder in a path.
  for (const char* slot : {"Current", "other", "", "candidate/"}) {
    EXPECT_EQ(readError("codex", slot), TesselCodingAgentError::invalidInput) << slot;
  }
  EXPECT_THROW(managedPackage("grok"), TesselCodingAgentFailure);
  EXPECT_EQ(managedPackage("claude").packageName, "@agentclientprotocol/claude-agent-acp");
}

TEST_F(InstalledPackageTest, RefusesLockFilesAndManifestsThatBreakTheRules) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    TesselCodingAgentError error;
  };
  // Both lambdas return copies, so a row can edit its value without touching the member. They
  // capture by reference and run after remake(), so they see the freshly loaded values.
  auto lock = [&] { return lock_; };
  auto manifest = [&] { return manifest_; };
  // Key of the package's own entry in the lock file. The pre-release row changes the version here
  // and in the root dependency, so the two still agree and a mismatch inside the lock file is not
  // what gets refused.
  const char* own = "node_modules/@agentclientprotocol/codex-acp";
  // Faults in the lock file, the manifest or the package folder give invalidPackage, while a bin
  // path that leads to an unacceptable file gives unsafePath. An absolute bin belongs to the first
  // group even though it names the right file. The climbing bin goes up from codex-acp through
  // @agentclientprotocol and node_modules to the slot, where package-lock.json exists, so it is
  // not refused as missing. A linked bin is refused even when its target lies in the same folder.
  std::vector<Case> cases = {
      {"lockfileVersion 2", [&] { auto l = lock(); l["lockfileVersion"] = 2; writeLock(l); }, TesselCodingAgentError::invalidPackage},
      {"pre-release version", [&] { auto l = lock(); l["packages"][own]["version"] = "1.0.0-beta.1"; l["packages"][""]["dependencies"]["@agentclientprotocol/codex-acp"] = "1.0.0-beta.1"; writeLock(l); }, TesselCodingAgentError::invalidPackage},
      {"leading zero", [&] { auto l = lock(); l["packages"][own]["version"] = "01.0.0"; writeLock(l); }, TesselCodingAgentError::invalidPackage},
      {"empty lock", [&] { writeLock(base::Json::object()); }, TesselCodingAgentError::invalidPackage},
      {"other manifest name", [&] { auto m = manifest(); m["name"] = "other"; writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"other manifest version", [&] { auto m = manifest(); m["version"] = "1.0.1"; writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"bin as a text", [&] { auto m = manifest(); m["bin"] = "dist/index.js"; writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"bin without the preset's entry", [&] { auto m = manifest(); m["bin"] = {{"other", "dist/index.js"}}; writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"bin with a number", [&] { auto m = manifest(); m["bin"]["other"] = 1; writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"absolute bin", [&] { auto m = manifest(); m["bin"]["codex-acp"] = (packageFolder_ / "dist/index.js").string(); writeManifest(m); }, TesselCodingAgentError::invalidPackage},
      {"no manifest", [&] { fs::remove(packageFolder_ / "package.json"); }, TesselCodingAgentError::invalidPackage},
      {"manifest a link", [&] { fs::rename(packageFolder_ / "package.json", packageFolder_ / "real.json"); fs::create_symlink("real.json", packageFolder_ / "package.json"); }, TesselCodingAgentError::invalidPackage},
      {"package folder a link", [&] { fs::rename(packageFolder_, slot_ / "real"); fs::create_symlink(slot_ / "real", packageFolder_); }, TesselCodingAgentError::invalidPackage},
      {"bin climbing out", [&] { auto m = manifest(); m["bin"]["codex-acp"] = "../../../package-lock.json"; writeManifest(m); }, TesselCodingAgentError::unsafePath},
      {"bin a link inside", [&] { fs::rename(packageFolder_ / "dist/index.js", packageFolder_ / "dist/real.js"); fs::create_symlink("real.js", packageFolder_ / "dist/index.js"); }, TesselCodingAgentError::unsafePath},
      {"bin a folder", [&] { fs::remove(packageFolder_ / "dist/index.js"); fs::create_directory(packageFolder_ / "dist/index.js"); }, TesselCodingAgentError::unsafePath},
      {"bin missing", [&] { fs::remove(packageFolder_ / "dist/index.js"); }, TesselCodingAgentError::unsafePath},
      {"bin over 8 MiB", [&] { tessel::testing::writeFile(packageFolder_ / "dist/index.js", std::string(kMaximumEntryBytes + 1, ' ')); }, TesselCodingAgentError::unsafePath},
  };
  for (const Case& each : cases) {
    // Every row starts from an undamaged slot; otherwise the links and removed files of earlier
    // rows would decide the result.
    remake();
    each.damage();
    EXPECT_EQ(readError(), each.error) << each.name;
  }
}

TEST_F(InstalledPackageTest, AManifestMayHoldOneMebibyteAndAnEntryEightMebibytes) {
  std::string manifest = manifest_.dump();
  // JSON allows trailing spaces, so the padded manifest still parses and only its size changes.
  // With a limit of 1048576 bytes, a manifest of 200 bytes gets 1048376 spaces.
  tessel::testing::writeFile(packageFolder_ / "package.json", manifest + std::string(kMaximumManifestBytes - manifest.size(), ' '));
  // Blank content is enough, since the size of the entry matters here and not what it holds.
  tessel::testing::writeFile(packageFolder_ / "dist/index.js", std::string(kMaximumEntryBytes, ' '));
  EXPECT_EQ(readError(), std::nullopt);
  // One byte more than before, with the entry left at its own limit, so the manifest's size alone
  // causes the refusal.
  tessel::testing::writeFile(packageFolder_ / "package.json", manifest + std::string(kMaximumManifestBytes + 1 - manifest.size(), ' '));
  EXPECT_EQ(readError(), TesselCodingAgentError::invalidPackage);
}

TEST_F(InstalledPackageTest, OwnerOnlyRefusalsAndParserFailuresPassThrough) {
  ::chmod(slot_.c_str(), 0755);
  EXPECT_THROW(installedPackage(installation_, "codex", kSlotCandidate), config::TesselPrivateFileError);
  ::chmod(slot_.c_str(), 0700);
  ::chmod((slot_ / "package-lock.json").c_str(), 0644);
  // The slot folder is back at 0700 by now, which leaves the lock file's 0644 as the only thing to
  // refuse.
  EXPECT_THROW(installedPackage(installation_, "codex", kSlotCandidate), config::TesselPrivateFileError);
  // Mode 0600 gets the file past the owner-only check, so that the parser meets the broken text.
  tessel::testing::writeFile(slot_ / "package-lock.json", "{not json", 0600);
  EXPECT_THROW(installedPackage(installation_, "codex", kSlotCandidate), base::JsonError);
}

TEST_F(InstalledPackageTest, TheCurrentPackageIsKnownGoodOnlyWithARecord) {
  // Only the candidate slot exists so far. It does not count as known good, and a missing current
  // slot is no error.
  EXPECT_EQ(knownGoodPackage(installation_, "codex"), std::nullopt);
  testing::makeSlot(installation_, "codex", kSlotCurrent, "1.0.0");
  // A plain EXPECT_THROW would check the type only; catching the failure here lets its code be
  // compared too.
  try {
    knownGoodPackage(installation_, "codex");
    ADD_FAILURE() << "an unverified current package counted";
  } catch (const TesselCodingAgentFailure& failure) {
    EXPECT_EQ(failure.error(), TesselCodingAgentError::invalidPackage);
  }
  // Reading the slot needs no record, so the binding can be taken from it before the record is
  // written.
  auto package = installedPackage(installation_, "codex", kSlotCurrent);
  testing::writeVerificationRecord(*installation_.runtimeHome, "codex", bindingOf(*package));
  EXPECT_EQ(knownGoodPackage(installation_, "codex"), package);
  // The record was stored under the runtime home. Without that folder the package that was just
  // accepted cannot be confirmed, and the call throws instead of returning nullopt.
  installation_.runtimeHome.reset();
  EXPECT_THROW(knownGoodPackage(installation_, "codex"), TesselCodingAgentFailure);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
