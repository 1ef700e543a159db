/*
 * These tests check how npm's script and CA setting are found from the path of a node, and how
 * installCandidate calls npm, using a fake node instead of a real one. The fake node records its
 * arguments, environment and configuration files, and copies a prepared package tree into the
 * candidate folder when it sees install or ci. Tests make it fail by adding a marker file,
 * removing part of that tree or asking for a version it does not hold. The records lie under
 * npm(), outside the candidate, so they outlast its cleanup.
 */
#include "coding-agent-helper/npm_installation.h"

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/engine_failure.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agents/coding_agent_error.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;
using tessel::testing::entriesOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

std::optional<TesselCodingAgentError> errorOf(const std::function<void()>& action) {
  try {
    action();
    return std::nullopt;
  } catch (const TesselCodingAgentFailure& failure) {
    return failure.error();
  }
}

TEST(NpmScriptTest, PrefersTheScriptBesideNodesFolderThenTheResolvedNpm) {
  tessel::testing::TemporaryFolder work;
  fs::path prefix = work.path() / "prefix";
  fs::path node = prefix / "bin/node";
  writeFile(node, "", 0755);
  writeFile(work.path() / "elsewhere/npm-cli.js", "// npm\n");
  writeFile(work.path() / "elsewhere/npm", "#!/bin/sh\n", 0755);
  fs::create_symlink(work.path() / "elsewhere/npm-cli.js", prefix / "bin/npm");
  // With no script under prefix/lib yet, the link bin/npm is followed to its target, which is
  // accepted because it is npm-cli.js.
  EXPECT_EQ(npmScript(node), work.path() / "elsewhere/npm-cli.js");

  writeFile(prefix / "lib/node_modules/npm/bin/npm-cli.js", "// npm\n");
  // The link is still there, so this shows that the script under lib comes first.
  EXPECT_EQ(npmScript(node), prefix / "lib/node_modules/npm/bin/npm-cli.js");

  fs::path other = work.path() / "other/bin/node";
  writeFile(other, "", 0755);
  EXPECT_EQ(errorOf([&] { npmScript(other); }), TesselCodingAgentError::missingRuntime);
  // The target is now a shell script called npm, not npm-cli.js, so following the link gives no
  // script to hand to node.
  fs::create_symlink(work.path() / "elsewhere/npm", other.parent_path() / "npm");
  EXPECT_EQ(errorOf([&] { npmScript(other); }), TesselCodingAgentError::missingRuntime);

  fs::path folderScript = work.path() / "third/bin/node";
  writeFile(folderScript, "", 0755);
  // A folder at the expected place does not count as the script.
  fs::create_directories(work.path() / "third/lib/node_modules/npm/bin/npm-cli.js");
  EXPECT_EQ(errorOf([&] { npmScript(folderScript); }), TesselCodingAgentError::missingRuntime);
}

TEST(NpmScriptTest, TakesOnlyTheCAFileOfNpmsGlobalConfiguration) {
  tessel::testing::TemporaryFolder work;
  fs::path node = work.path() / "bin/node";
  // No etc/npmrc exists yet, which gives an empty setting instead of an error.
  EXPECT_EQ(globalCAFileSetting(node), "");
  // The file is looked up beside node's bin folder. Of its lines only the active cafile counts:
  // the commented one is skipped although a space precedes its semicolon, and the spaces around
  // the key and the value are dropped.
  writeFile(work.path() / "etc/npmrc",
            "registry=https://mirror.example/\nproxy=http://proxy:3128\n ; cafile=/commented\n"
            "cafile = /etc/ssl/local-ca.pem \nstrict-ssl=false\n");
  EXPECT_EQ(globalCAFileSetting(node), "cafile=/etc/ssl/local-ca.pem\n");
}

class NpmInstallationTest : public ::testing::Test {
 protected:
  NpmInstallationTest() {
    fs::create_directories(work_.path() / "support");
    installation_.root = work_.path() / "support/coding-agents";
    // The registry has to be set before writePackageTree runs, since its address is written into
    // the lock of the template.
    installation_.registry = {"http", "127.0.0.1", 4873};
    // The root comes before the codex folder inside it; the candidate folder is left for
    // installCandidate to create.
    config::TesselPrivateFiles::createPrivateDirectory(installation_.root);
    config::TesselPrivateFiles::createPrivateDirectory(installation_.root / "codex");
    testing::writePackageTree(work_.path() / "template", "codex", "1.0.3", installation_.registry);
    installation_.node = testing::writeFakeNpmNode(npm(), work_.path() / "template");
  }

  fs::path npm() const { return work_.path() / "npm"; }
  fs::path candidate() const { return slotFolder(installation_, "codex", kSlotCandidate); }

  // The version equals that of the template, so this call succeeds unless a test changes the
  // template or adds a marker.
  InstalledPackage install(const NpmSettings& settings = {}) {
    return installCandidate(installation_, "codex",
                            {"@agentclientprotocol/codex-acp", "1.0.3", testing::kTestIntegrity}, settings);
  }

  tessel::testing::TemporaryFolder work_;
  TesselCodingAgentInstallation installation_;
};

TEST_F(NpmInstallationTest, RunsNpmTwiceWithPrivateSettingsOnly) {
  writeFile(npm() / "etc/npmrc", "cafile=/etc/ssl/local-ca.pem\nproxy=http://proxy:3128\n");
  InstalledPackage package = install({.extraCACertificates = "/etc/ssl/extra.pem"});
  EXPECT_EQ(package.version, "1.0.3");
  std::string c = candidate().string();
  std::string p = c + "/npm-private";
  std::string common = npm().string() + "/lib/node_modules/npm/bin/npm-cli.js\n"
                       "--registry=http://127.0.0.1:4873/\n"
                       "--userconfig=" + p + "/user.npmrc\n"
                       "--globalconfig=" + p + "/global.npmrc\n"
                       "--cache=" + p + "/cache\n"
                       "--engine-strict\n--omit=dev\n--ignore-scripts\n--no-audit\n--no-fund\n--json\n"
                       "--prefix=" + c + "\n";
  // The fake node appends its arguments, so both runs appear in order: the first writes just the
  // lock, the second installs from it. Each run repeats all common options.
  EXPECT_EQ(readFile(npm() / "npm-args"),
            common + "install\n@agentclientprotocol/codex-acp@1.0.3\n--package-lock-only\n--save-exact\n" +
                common + "ci\n");
  // This file is overwritten by each run and so shows the environment of ci. HOME and TMPDIR both
  // point into npm-private, and PATH begins with the folder of the chosen node.
  EXPECT_EQ(readFile(npm() / "npm-env"), "HOME=" + p + "\nNODE_EXTRA_CA_CERTS=/etc/ssl/extra.pem\nPATH=" +
                                             npm().string() + "/bin:/usr/bin:/bin\nTMPDIR=" + p + "\n");
  EXPECT_EQ(readFile(npm() / "user.npmrc"), "");
  // The proxy line from the global file is gone and the CA line remains.
  EXPECT_EQ(readFile(npm() / "global.npmrc"), "cafile=/etc/ssl/local-ca.pem\n");
  EXPECT_EQ(entriesOf(candidate()), (std::set<std::string>{"node_modules", "package-lock.json", "package.json"}));
}

TEST_F(NpmInstallationTest, AFailedInstallationLeavesNoCandidate) {
  // With this marker the fake ci adds a line break to package-lock.json. A lock that differs after
  // ci is refused even though npm itself exits with 0.
  writeFile(npm() / "ci-changes-lock", "");
  EXPECT_EQ(errorOf([&] { install(); }), TesselCodingAgentError::invalidPackage);
  EXPECT_FALSE(fs::exists(candidate()));

  fs::remove(npm() / "ci-changes-lock");
  // Now the copy in ci fails and the fake npm exits with 1, which gives installFailed instead.
  fs::remove_all(work_.path() / "template/node_modules");
  EXPECT_EQ(errorOf([&] { install(); }), TesselCodingAgentError::installFailed);
  EXPECT_FALSE(fs::exists(candidate()));

  // The template's lock says 1.0.3 while 1.0.4 is asked for. Its node_modules is still missing, so
  // reaching ci would give installFailed; invalidPackage shows that the lock is checked before
  // that.
  EXPECT_EQ(errorOf([&] {
              installCandidate(installation_, "codex",
                               {"@agentclientprotocol/codex-acp", "1.0.4", testing::kTestIntegrity});
            }),
            TesselCodingAgentError::invalidPackage);
  EXPECT_FALSE(fs::exists(candidate()));
  // The folder above the candidate must be empty too, so no failed attempt left anything under
  // another name.
  EXPECT_EQ(entriesOf(installation_.root / "codex"), std::set<std::string>{});
}

}  // namespace
}  // namespace tessel::coding_agent_helper
