/*
 * Assembles bundles from a fixture layout and reads the results back from disk: the Info.plist
 * record, launch agents, resources, helper signatures and the seal over the whole bundle. A test
 * adjusts its layout first, calls assembleBundle, and then inspects the destination through the
 * platform and file functions. Several tests assemble twice into one destination, because the
 * assembler must also bring an existing bundle up to date without touching files that did not
 * change. The last two tests cover refusal before the first write and a stop halfway through the
 * helpers.
 */
#include "bundle/bundle_assembler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "bundle/bundle_files.h"
#include "bundle/tests/assembled_bundle_fixture.h"
#include "config/deployment_metadata.h"
#include "platform/code_signing.h"
#include "platform/info_plist.h"
#include "platform/main_bundle.h"
#include "platform/process_runner.h"
#include "tessel_build_config.h"

namespace tessel::bundle {
namespace {

namespace fs = std::filesystem;
using base::Json;
using testing::AssemblyFixture;
using testing::fileStamps;

class BundleAssemblerTest : public ::testing::Test {
 protected:
  // Computed from the layout at each call, so it follows fixture.layout.destination.
  fs::path contents() const { return fixture.layout.destination / "Contents"; }
  fs::path agentsFolder() const { return contents() / "Library" / "LaunchAgents"; }
  // Reads the definition from disk at each call; the label doubles as the file name, so a
  // definition filed under another name is not found.
  Json agent(const std::string& label) const {
    return platform::readInfoPlist(agentsFolder() / (label + ".plist"));
  }

  // GoogleTest constructs a new test object for each test, so changes to this layout do not reach
  // the next one.
  AssemblyFixture fixture;
};

TEST_F(BundleAssemblerTest, InfoPlistParsesAsTheTestIdentitysRecord) {
  assembleBundle(fixture.layout);

  auto bundle = platform::makeBundleAt(fixture.layout.destination);
  // The record is parsed from the plist on disk, so a value lost or altered while writing shows up
  // here, not just a wrong value in memory.
  auto record = config::TesselDeploymentMetadata::parse(bundle->infoDictionary());
  EXPECT_EQ(record.environment, config::TesselDeploymentMetadata::Environment::test);
  EXPECT_EQ(record.displayName, "Tessel Test");
  EXPECT_EQ(record.sourceCommit, fixture.layout.sourceCommit);
  EXPECT_EQ(record.serverOrigin.text, TESSEL_TEST_SERVER_ORIGIN);
  EXPECT_EQ(record.productVersion, "1.4.2");
  EXPECT_EQ(bundle->bundleIdentifier(), "app.tessel.test");

  Json info = bundle->infoDictionary();
  EXPECT_EQ(info["CFBundleExecutable"], "Tessel Test");
  // The layout's one version must reach all three keys; a key left out reads as null and fails the
  // comparison.
  for (const char* key : {"CFBundleVersion", "KestrelReleaseVersion", "KestrelRuntimeVersion"}) {
    EXPECT_EQ(info[key], "1.4.2") << key;
  }
}

TEST_F(BundleAssemblerTest, AgentDefinitionsCarryTheTestLabelsAndRunProgramsInsideTheBundle) {
  assembleBundle(fixture.layout);

  struct Expected {
    std::string label;
    std::string program;
    Json arguments;
  };
  // The Core and the Tunnel go through the launcher, which checks the Core's signature.
  const std::string launcher = "Contents/Helpers/TesselServiceLauncher";
  // The program is a path from the bundle's root, while the first argument is only the bare
  // program name that the process sees as its own. Both Core labels start the same command, so the
  // tunnel differs from them only in its arguments.
  const Expected agents[] = {
      {"app.tessel.test.core-v2", launcher, {"TesselServiceLauncher", "service", "launch-core"}},
      {"app.tessel.test.core", launcher, {"TesselServiceLauncher", "service", "launch-core"}},
      {"app.tessel.test.tunnel", launcher, {"TesselServiceLauncher", "tunnel", "launch"}},
      {"app.tessel.test.menu-login", "Contents/Helpers/KestrelLoginHelper", {"KestrelLoginHelper"}},
  };
  for (const Expected& expected : agents) {
    SCOPED_TRACE(expected.label);
    Json definition = agent(expected.label);
    EXPECT_EQ(definition["Label"], expected.label);
    EXPECT_EQ(definition["BundleProgram"], expected.program);
    EXPECT_EQ(definition["ProgramArguments"], expected.arguments);
    EXPECT_EQ(definition["RunAtLoad"], true);
    // Relative, and it stays inside the bundle once resolved against it.
    fs::path program = definition["BundleProgram"].get<std::string>();
    // An absolute path would replace the destination in the join below instead of extending it.
    EXPECT_TRUE(program.is_relative());
    // Resolving both sides removes links and ".." steps, so a program that leads out of Helpers
    // gets a different parent. The destination itself may also lie under a linked temporary
    // folder, which is why the expected folder is made canonical too.
    fs::path resolved = fs::weakly_canonical(fixture.layout.destination / program);
    EXPECT_EQ(resolved.parent_path(), fs::canonical(contents() / "Helpers"));
    // weakly_canonical accepts a path whose last part does not exist, so the presence of the file
    // needs its own check.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(resolved)));
  }
  // The Core the launcher becomes.
  EXPECT_TRUE(fs::is_regular_file(contents() / "Helpers" / "kestrel"));

  Json tunnel = agent("app.tessel.test.tunnel");
  EXPECT_EQ(tunnel["KeepAlive"], true);
  // The type is checked first because a JSON comparison also finds 1.0 equal to 1; a real number
  // in the plist would otherwise pass.
  ASSERT_TRUE(tunnel["ThrottleInterval"].is_number_integer());
  EXPECT_EQ(tunnel["ThrottleInterval"], 1);
  // launchd must have killed a job that ignores SIGTERM before the app's 5 s wait ends.
  ASSERT_TRUE(tunnel["ExitTimeOut"].is_number_integer());
  // With 3 s between SIGTERM and SIGKILL, 2 s of the app's 5 s wait remain.
  EXPECT_EQ(tunnel["ExitTimeOut"], 3);
  Json core = agent("app.tessel.test.core-v2");
  EXPECT_EQ(core["KeepAlive"], true);
  EXPECT_EQ(core["ExitTimeOut"], 3);
  // Without the key launchd does not start the login helper again after it exits; RunAtLoad alone
  // starts it.
  EXPECT_FALSE(agent("app.tessel.test.menu-login").contains("KeepAlive"));

  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(agentsFolder())) {
    (void)entry;
    ++files;
  }
  // The table above has read four definitions by label, so a count of four rules out a stray fifth
  // one.
  EXPECT_EQ(files, 4u);
}

TEST_F(BundleAssemblerTest, CarriesTheTablesAndTheSkillManifest) {
  assembleBundle(fixture.layout);

  fs::path resources = contents() / "Resources";
  for (const char* code : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
    fs::path relative = fs::path(std::string(code) + ".lproj") / "Localizable.strings";
    // Compared byte for byte with the source tables, so a conversion or reformatting on the way
    // would fail.
    EXPECT_EQ(readWholeFile(resources / relative),
              readWholeFile(fs::path(TESSEL_SOURCE_DIR) / "config" / "localization" / relative))
        << code;
  }
  fs::path manifest = resources / "core-skills" / "manifest.json";
  // symlink_status does not follow links, so the manifest must be a real file inside the bundle.
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(manifest)));
  Json index = base::parseJson(readWholeFile(manifest));
  EXPECT_EQ(index["schema_version"], 1);
  EXPECT_TRUE(index["skills"].is_array());
  EXPECT_FALSE(fs::exists(resources / "standin.json"));
}

// Both assemblies use the same destination: the second must delete the file the first one wrote,
// not merely skip writing it.
TEST_F(BundleAssemblerTest, StandinKnobsAreWrittenWhenGivenAndRemovedWhenNot) {
  fs::path knobs = contents() / "Resources" / "standin.json";
  fixture.layout.standinKnobs = Json{{"version", "9.9.9"}, {"mcp", {{"status", 500}}}};
  assembleBundle(fixture.layout);
  // Parsed values are compared, so spacing and key order in the written file do not matter.
  EXPECT_EQ(base::parseJson(readWholeFile(knobs)), *fixture.layout.standinKnobs);

  fixture.layout.standinKnobs.reset();
  assembleBundle(fixture.layout);
  EXPECT_FALSE(fs::exists(knobs));
}

TEST_F(BundleAssemblerTest, EachHelperIsSignedWithItsIdentifierAndStillRuns) {
  assembleBundle(fixture.layout);

  // Pairs a path below Helpers with the identifier its signature must carry. The launcher shares
  // the Core's identifier, and quirecli sits one folder deeper than the others.
  const std::pair<const char*, const char*> helpers[] = {
      {"kestrel", "app.tessel.core"},
      {"cloudflared", "cloudflared"},
      {"TesselServiceLauncher", "app.tessel.core"},
      {"KestrelLoginHelper", "app.tessel.login-helper"},
      {"TesselPPTXCheck", "app.tessel.test.pptx-check"},
      {"TesselCodingAgent", "app.tessel.test.coding-agent"},
      {"tool-bin/quirecli", "quirecli"},
      {"kestrel-arbiter", "app.tessel.test.arbiter"},
  };
  for (const auto& [name, identifier] : helpers) {
    SCOPED_TRACE(name);
    fs::path helper = contents() / "Helpers" / name;
    auto check =
        platform::verifyCode(helper, platform::identifierRequirement(identifier), {.strict = true});
    EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;
    // The bundle's own identifier must not match any helper. A prefix comparison would wrongly
    // accept "app.tessel.test.arbiter" for "app.tessel.test". The verdict must be
    // requirementUnmet, which sets a wrong identifier apart from a broken signature.
    EXPECT_EQ(
        platform::verifyCode(helper, platform::identifierRequirement("app.tessel.test")).verdict,
        platform::SignatureVerdict::requirementUnmet);
    // The mask keeps the nine permission bits for owner, group and others, so set-ID and sticky
    // bits are not part of the comparison.
    EXPECT_EQ(fs::status(helper).permissions() & fs::perms::all, fs::perms(0755));
    // A signature changes the executable file, so each signed copy is also started once and must
    // exit with 0.
    EXPECT_EQ(platform::LiveProcessRunner().run(helper.string(), {}, {}, std::nullopt).status, 0);
  }
  // The sources stay unsigned.
  EXPECT_THROW(platform::readCodeSignature(fixture.binDir / "kestrel"), platform::CodeSigningError);
  // One helper from each source folder is sampled; signing has to happen on the copies in the
  // bundle.
  EXPECT_THROW(platform::readCodeSignature(fixture.helperBinDir / "TesselServiceLauncher"),
               platform::CodeSigningError);
}

TEST_F(BundleAssemblerTest, AReplacedHelperIsTakenFromItsFileAndSignedAsTheOneItReplaces) {
  fs::path hooked = fixture.folder.path() / "hooked" / "kestrel-arbiter";
  fs::create_directories(hooked.parent_path());
  fs::copy_file("/usr/bin/false", hooked);
  // The key is the helper's name in Helpers; the identifier still follows that name, not the
  // replacement's content.
  fixture.layout.helperReplacements["kestrel-arbiter"] = hooked;
  // A main executable is needed for the bundle to be sealed, which the last check of this test
  // relies on.
  fixture.layout.mainExecutable = "/usr/bin/true";
  assembleBundle(fixture.layout);

  fs::path arbiter = contents() / "Helpers" / "kestrel-arbiter";
  // The executable is renamed to the display name, whatever its source file is called.
  EXPECT_TRUE(fs::is_regular_file(contents() / "MacOS" / "Tessel Test"));
  auto check = platform::verifyCode(arbiter, platform::identifierRequirement("app.tessel.test.arbiter"),
                                    {.strict = true});
  EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;
  EXPECT_EQ(platform::LiveProcessRunner().run(arbiter.string(), {}, {}, std::nullopt).status, 1);
  check = platform::verifyCode(fixture.layout.destination, platform::identifierRequirement("app.tessel.test"),
                               {.deep = true, .strict = true});
  EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;
}

TEST_F(BundleAssemblerTest, WithoutAMainExecutableNothingIsSealed) {
  assembleBundle(fixture.layout);
  // A bundle's signature is stored in its main executable, so without one there is nothing to
  // carry the seal.
  EXPECT_FALSE(fs::exists(contents() / "MacOS"));
  EXPECT_FALSE(fs::exists(contents() / "_CodeSignature"));
}

TEST_F(BundleAssemblerTest, AMainExecutableIsSignedWithTheNamespaceOverTheSeal) {
  fixture.layout.mainExecutable = "/usr/bin/true";
  assembleBundle(fixture.layout);

  auto requirement = platform::identifierRequirement("app.tessel.test");
  auto check =
      platform::verifyCode(fixture.layout.destination, requirement, {.deep = true, .strict = true});
  // Asserted rather than expected, because the lines below read details of a signature that must
  // exist.
  ASSERT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;
  EXPECT_EQ(check.executable, contents() / "MacOS" / "Tessel Test");
  // The resources part shows that the signature covers the sealed files and not just the
  // executable.
  ASSERT_TRUE(check.signature && check.signature->resources);

  // A changed resource breaks the seal; assembling again restores it.
  writeFileIfChanged(contents() / "Resources" / "en.lproj" / "Localizable.strings", "x", 0644);
  EXPECT_EQ(platform::verifyCode(fixture.layout.destination, requirement, {.strict = true}).verdict,
            platform::SignatureVerdict::invalid);
  assembleBundle(fixture.layout);
  check =
      platform::verifyCode(fixture.layout.destination, requirement, {.deep = true, .strict = true});
  EXPECT_EQ(check.verdict, platform::SignatureVerdict::valid) << check.detail;

  // Dropping the main executable from the layout keeps the one in place, still sealed.
  fixture.layout.mainExecutable.reset();
  // Unlike the first assembly of an empty destination, this one finds an executable in place, and
  // a missing entry in the layout does not mean removal.
  assembleBundle(fixture.layout);
  EXPECT_EQ(platform::verifyCode(fixture.layout.destination, requirement, {.strict = true}).verdict,
            platform::SignatureVerdict::valid);
}

TEST_F(BundleAssemblerTest, AssemblingAgainRewritesOnlyWhatChanged) {
  fixture.layout.mainExecutable = "/usr/bin/true";
  assembleBundle(fixture.layout);
  // Taken after the first assembly as a map from file to stamp, the baseline for both comparisons
  // below.
  auto before = fileStamps(fixture.layout.destination);
  assembleBundle(fixture.layout);
  // Comparing whole maps also catches files added or removed by the second run.
  EXPECT_EQ(fileStamps(fixture.layout.destination), before);

  fixture.layout.tunnelThrottleInterval = 4;
  assembleBundle(fixture.layout);
  auto after = fileStamps(fixture.layout.destination);
  std::set<fs::path> changed;
  for (const auto& [file, stamp] : after) {
    // at() throws for a file that was not there before, so a new file fails the test instead of
    // passing unnoticed. Paths are cut down to the part below Contents, as in "MacOS/Tessel Test".
    if (before.at(file) != stamp) changed.insert(file.lexically_relative(contents()));
  }
  // The tunnel's definition, and the seal with the main executable that signs over it.
  EXPECT_EQ(changed, (std::set<fs::path>{"Library/LaunchAgents/app.tessel.test.tunnel.plist",
                                         "_CodeSignature/CodeResources", "MacOS/Tessel Test"}));
}

TEST_F(BundleAssemblerTest, RefusesALayoutThatNamesNoValidBuildBeforeWritingAnything) {
  auto other = config::DesktopProductIdentity::test();
  // A single differing field is enough to make the identity foreign; the rest still equals the
  // test identity.
  other.stateDirectoryName = ".tessel-other";
  struct Case {
    const char* name;
    // A plain function pointer takes only lambdas without captures, so the foreign identity is
    // handed in as a parameter.
    void (*change)(BundleLayout&, const config::DesktopProductIdentity&);
  };
  const Case cases[] = {
      {"foreign identity", [](BundleLayout& s, const auto& o) { s.identity = o; }},
      {"two-part version", [](BundleLayout& s, const auto&) { s.version = "1.4"; }},
      {"version suffix", [](BundleLayout& s, const auto&) { s.version = "1.4.2-beta"; }},
      {"upper-case commit",
       [](BundleLayout& s, const auto&) {
         // The length is right, 16 + 16 + 8 = 40 digits, so only the upper-case letters can cause
         // the refusal.
         s.sourceCommit = "0123456789ABCDEF0123456789abcdef01234567";
       }},
      {"short commit", [](BundleLayout& s, const auto&) { s.sourceCommit.pop_back(); }},
  };
  for (const Case& c : cases) {
    // A new fixture per case gives a valid layout with one change and a destination that does not
    // exist yet.
    AssemblyFixture local;
    c.change(local.layout, other);
    EXPECT_THROW(assembleBundle(local.layout), std::invalid_argument) << c.name;
    // The destination folder itself must be absent, so validation has to come before the first
    // directory is created.
    EXPECT_FALSE(fs::exists(local.layout.destination)) << c.name;
  }
}

TEST(BundleAssemblerMissingHelperTest, AMissingHelperFailsTheAssembly) {
  struct Case {
    const char* name;
    // A pointer to member selects which of the fixture's two source folders loses the helper.
    fs::path AssemblyFixture::*folder;
    // What Contents/Helpers holds when the assembly stops: the helpers copied before.
    std::set<fs::path> placed;
  };
  // The sets follow the copying order: kestrel, cloudflared, TesselServiceLauncher,
  // KestrelLoginHelper. Without cloudflared only kestrel is in place; without the login helper the
  // three before it are. Changing the order in the assembler changes these sets.
  const Case cases[] = {
      {"cloudflared", &AssemblyFixture::binDir, {"kestrel"}},
      {"KestrelLoginHelper",
       &AssemblyFixture::helperBinDir,
       {"kestrel", "cloudflared", "TesselServiceLauncher"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AssemblyFixture local;
    // The member pointer is applied before the division, so this removes the named file from the
    // chosen folder.
    fs::remove(local.*c.folder / c.name);
    // Filesystem errors derive from system_error, so they are accepted here as well.
    EXPECT_THROW(assembleBundle(local.layout), std::system_error);
    // Nothing is placed under the missing name and no scratch copy is left behind.
    std::set<fs::path> placed;
    for (const auto& entry :
         fs::directory_iterator(local.layout.destination / "Contents" / "Helpers")) {
      placed.insert(entry.path().filename());
    }
    // Comparing the exact set finds a leftover under any name, and shows that helpers copied
    // earlier are not rolled back.
    EXPECT_EQ(placed, c.placed);
  }
}

}  // namespace
}  // namespace tessel::bundle
