/*
 * Checks validateLock, which accepts an npm lock file by returning and refuses it by throwing.
 * npmLock() produces a well-formed lock file, a table row changes it, and passes() validates the
 * result against the fixed package, version and registry and reports a bool. The unchanged first
 * row shows that the starting point is accepted, so a later refusal comes from the row's change. A
 * second test covers the integrity value that the caller passes in.
 */
#include "coding-agent-helper/lock_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agents/coding_agent_error.h"

namespace tessel::coding_agent_helper {
namespace {

using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;

// Stands for the exact origin that resolved addresses must have. The row with localhost uses the
// same scheme and port and is still refused.
const RegistryOrigin kRegistry{"http", "127.0.0.1", 4873};
constexpr const char* kPackage = "@agentclientprotocol/codex-acp";
constexpr const char* kOwn = "node_modules/@agentclientprotocol/codex-acp";
constexpr const char* kVersion = "1.0.0";

// The lock file npm writes for the codex adapter at kVersion, from kRegistry.
base::Json npmLock() {
  tessel::testing::TemporaryFolder folder;
  testing::writePackageTree(folder.path(), "codex", kVersion, kRegistry);
  return base::parseJson(tessel::testing::readFile(folder.path() / "package-lock.json"));
}

// Checks the code of a refusal as well, so a row that fails for another reason is reported even
// though false is returned. EXPECT_EQ does not stop the test, and the remaining rows still run.
bool passes(const base::Json& lock, const std::string& integrity = testing::kTestIntegrity) {
  try {
    validateLock(lock, kPackage, kVersion, integrity, kRegistry);
    return true;
  } catch (const TesselCodingAgentFailure& failure) {
    EXPECT_EQ(failure.error(), TesselCodingAgentError::invalidPackage);
    return false;
  }
}

// A dependency entry as npm writes it, from the registry.
base::Json dependency(const std::string& resolved = kRegistry.text() + "/dep/-/dep-1.0.0.tgz") {
  // This entry is accepted as it stands, as the row with a dependency shows, so rows that spoil
  // one field of it test that field.
  return {{"version", "1.0.0"}, {"resolved", resolved}, {"integrity", testing::kTestIntegrity}};
}

TEST(LockRulesTest, EveryRuleRefusesItsBreach) {
  struct Case {
    const char* name;
    std::function<void(base::Json&)> change;
    bool passes;
  };
  // The explicit reference return type is needed: a deduced one would return a copy, and the rows
  // would change nothing in the lock file.
  auto packages = [](base::Json& lock) -> base::Json& { return lock["packages"]; };
  // Types count as much as values: 3.0 and the text 3 are refused as lockfileVersion, and link
  // only matters as the boolean true, so the text passes. The climbing entry begins with
  // node_modules/ but goes from node_modules/a up two levels and ends at x, beside node_modules.
  std::vector<Case> cases = {
      {"as npm writes it", [](base::Json&) {}, true},
      {"with a dependency", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(); }, true},
      {"link as a text", [&](base::Json& l) { packages(l)[kOwn]["link"] = "true"; }, true},
      {"link false", [&](base::Json& l) { packages(l)[kOwn]["link"] = false; }, true},
      {"lockfileVersion 2", [](base::Json& l) { l["lockfileVersion"] = 2; }, false},
      {"lockfileVersion 3.0", [](base::Json& l) { l["lockfileVersion"] = base::parseJson("3.0"); }, false},
      {"lockfileVersion as text", [](base::Json& l) { l["lockfileVersion"] = "3"; }, false},
      {"packages missing", [](base::Json& l) { l.erase("packages"); }, false},
      {"a member not an object", [&](base::Json& l) { packages(l)["node_modules/dep"] = 1; }, false},
      {"no root entry", [&](base::Json& l) { packages(l).erase(""); }, false},
      {"caret range", [&](base::Json& l) { packages(l)[""]["dependencies"][kPackage] = "^1.0.0"; }, false},
      {"second root dependency", [&](base::Json& l) { packages(l)[""]["dependencies"]["dep"] = "1.0.0"; }, false},
      {"no root dependencies", [&](base::Json& l) { packages(l)[""].erase("dependencies"); }, false},
      {"no package entry", [&](base::Json& l) { packages(l).erase(kOwn); }, false},
      {"other version", [&](base::Json& l) { packages(l)[kOwn]["version"] = "1.0.1"; }, false},
      {"other integrity", [&](base::Json& l) { packages(l)[kOwn]["integrity"] = "sha512-" + std::string(86, 'B') + "=="; }, false},
      {"entry outside node_modules", [&](base::Json& l) { packages(l)["lib/dep"] = dependency(); }, false},
      {"climbing entry", [&](base::Json& l) { packages(l)["node_modules/a/../../x"] = dependency(); }, false},
      {"link true", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(); packages(l)["node_modules/dep"]["link"] = true; }, false},
      {"no resolved", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(); packages(l)["node_modules/dep"].erase("resolved"); }, false},
      {"resolved elsewhere", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency("http://localhost:4873/dep/-/dep-1.0.0.tgz"); }, false},
      {"resolved with a query", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(kRegistry.text() + "/dep.tgz?x"); }, false},
      {"resolved from a folder", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency("file:../dep"); }, false},
      {"sha1 dependency", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(); packages(l)["node_modules/dep"]["integrity"] = "sha1-" + std::string(27, 'A') + "="; }, false},
      {"no dependency integrity", [&](base::Json& l) { packages(l)["node_modules/dep"] = dependency(); packages(l)["node_modules/dep"].erase("integrity"); }, false},
  };
  for (const Case& each : cases) {
    // Built anew for each row, because change edits the lock file in place.
    base::Json lock = npmLock();
    each.change(lock);
    EXPECT_EQ(passes(lock), each.passes) << each.name;
  }
}

TEST(LockRulesTest, TheGivenIntegrityMustBeSha512OfSixtyFourBytes) {
  // 27 base64 characters and one padding sign stand for 20 bytes, the length of a SHA-1 digest and
  // short of the 64 required.
  const std::string sha1 = "sha1-" + std::string(27, 'A') + "=";
  base::Json lock = npmLock();
  // The lock file gets the same value that is passed in, so the two match and the refusal has to
  // come from the kind of digest.
  lock["packages"][kOwn]["integrity"] = sha1;
  EXPECT_FALSE(passes(lock, sha1));
}

}  // namespace
}  // namespace tessel::coding_agent_helper
