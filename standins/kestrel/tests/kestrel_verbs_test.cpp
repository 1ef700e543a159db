// Each short verb of the built kestrel, run from a bundle laid out by the test: its default
// answer and what its knobs make of it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.h"
#include "base/testing/temporary_folder.h"
#include "platform/atomic_file.h"
#include "standins/cloudflared/cloudflared_version.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "tessel_build_config.h"

namespace tessel::standins {
namespace {

using testing::CoreTestBundle;
using Words = std::vector<std::string>;

// Every test gets a new fixture, so it starts with its own temporary folder and its own freshly
// laid out bundle. Knobs, recorded calls and installed components therefore never carry over from
// one test to the next, but they do carry over between runs within a test. The tests steer the
// program through the knobs, run it as a separate process and judge it by exit status, output and
// the files it leaves.
class KestrelVerbsTest : public ::testing::Test {
 protected:
  KestrelVerbsTest() : bundle_(CoreTestBundle::create(folder_.path())) {}

  // Passed as --runtime-root. The install test looks for the component store under this same
  // directory, so the two must stay equal.
  std::string runtimeRoot() const { return bundle_.paths().applicationSupportDirectory().string(); }

  // Must stay declared before bundle_: members are built in declaration order, and the bundle is
  // created under folder_.path().
  tessel::testing::TemporaryFolder folder_;
  CoreTestBundle bundle_;
};

// One command line with the knobs set for it and the exact answer expected. The output holds both
// streams: the warning row expects its stderr text in front of the JSON line.
struct VerbCase {
  const char* name;
  Words arguments;
  const char* knobs;
  int status;
  std::string output;
};

// All rows share one bundle, and none of them installs a component. The "component status" rows
// count on that: an install placed before them would change their "not_installed" answer.
TEST_F(KestrelVerbsTest, AnswersAndKnobsPerVerb) {
  const std::string root = runtimeRoot();
  const VerbCase cases[] = {
      {"--version", {"--version"}, "{}", 0, "Kestrel v1.4.2\n"},
      {"--version knob version", {"--version"}, R"({"version":"1.4.2"})", 0, "Kestrel 1.4.2\n"},
      {"--version knob output", {"--version"}, R"({"verbs":{"--version":{"stdout":"Kestrel v0.0.1\nbuild x\n","exit":0}}})",
       0, "Kestrel v0.0.1\nbuild x\n"},
      {"--version knob exit", {"--version"}, R"({"verbs":{"--version":{"exit":2}}})", 2, "Kestrel v1.4.2\n"},
      {"version", {"version"}, "{}", 0, "Kestrel v1.4.2\n"},
      {"version --json", {"version", "--json"}, "{}", 0, "{\"name\":\"kestrel\",\"version\":\"v1.4.2\"}\n"},
      {"version --json knob", {"version", "--json"}, R"({"version":"v9.0.0"})", 0,
       "{\"name\":\"kestrel\",\"version\":\"v9.0.0\"}\n"},
      {"service status", {"service", "status", "--runtime-root", root}, "{}", 0, "{\"orrin_connected\":false}\n"},
      {"service status connected", {"service", "status", "--runtime-root", root}, R"({"orrin_connected":true})", 0,
       "{\"orrin_connected\":true}\n"},
      {"service status warning", {"service", "status", "--runtime-root", root},
       R"({"verbs":{"service status":{"stderr":"warning: slow\n"}}})", 0,
       "warning: slow\n{\"orrin_connected\":false}\n"},
      {"service status exit", {"service", "status", "--runtime-root", root},
       R"({"verbs":{"service status":{"exit":1}}})", 1, "{\"orrin_connected\":false}\n"},
      {"component status", {"component", "status", "cloudflared", "--runtime-root", root, "--json"}, "{}", 0,
       "{\"installed\":false,\"ready\":false,\"state\":\"not_installed\"}\n"},
      {"component status text", {"component", "status", "cloudflared", "--runtime-root", root}, "{}", 0,
       "cloudflared: not_installed\n"},
      {"component status knob", {"component", "status", "cloudflared", "--runtime-root", root, "--json"},
       R"({"component":{"state":"broken","detail":"knob"}})", 0,
       "{\"detail\":\"knob\",\"installed\":false,\"ready\":false,\"state\":\"broken\"}\n"},
      {"skill bootstrap", {"skill", "bootstrap", "--bundle", bundle_.paths().coreSkillsDirectory().string()}, "{}", 0,
       "Official core Skills are ready (2).\n"},
      {"skill bootstrap knob", {"skill", "bootstrap", "--bundle", bundle_.paths().coreSkillsDirectory().string()},
       R"({"verbs":{"skill bootstrap":{"stdout":"Skill store is locked.\n","exit":2}}})", 2, "Skill store is locked.\n"},
      {"tessel-update", {"tessel-update", "--validate-resources"}, "{}", 0, "Bundled resources are valid.\n"},
      {"tessel-update knob", {"tessel-update", "--validate-resources"}, R"({"verbs":{"tessel-update":{"exit":1}}})", 1,
       "Bundled resources are valid.\n"},
      {"unknown", {"tessel-update", "--staged-app"}, "{}", 64, ""},
  };
  for (const auto& [name, arguments, knobs, status, output] : cases) {
    // Setting knobs replaces the earlier ones instead of adding to them. The row with version
    // "1.4.2" prints "Kestrel 1.4.2", yet the later "--version knob exit" row, which names no
    // version, is back at "Kestrel v1.4.2".
    bundle_.setKnobs(base::parseJson(knobs));
    platform::ProcessExecution execution = bundle_.run(arguments);
    EXPECT_EQ(execution.status, status) << name << "\n" << execution.output;
    // A refused command line prints usage text, which is not pinned here, so the output field of a
    // row with status 64 is not compared. The test for unknown command lines looks at that text.
    if (status != 64) {
      EXPECT_EQ(execution.output, output) << name;
    }
  }
}

// The bundle's value "2.0.1" is printed with a "v" in front, as "v2.0.1". The version knob
// differs: its text is printed as it stands, so "1.4.2" there gives no "v".
TEST_F(KestrelVerbsTest, RuntimeVersionOfTheBundleIsTheCoresVersion) {
  // The second bundle needs its own folder, because the fixture has already laid out one under
  // folder_.
  tessel::testing::TemporaryFolder other;
  CoreTestBundle withRuntime = CoreTestBundle::create(other.path(), config::testing::FixtureIdentity::production,
                                                      {{"KestrelRuntimeVersion", "2.0.1"}});
  EXPECT_EQ(withRuntime.run({"--version"}).output, "Kestrel v2.0.1\n");
}

// Two kinds of refusal are kept apart by status: 64 for a command line that is not known, 78 for a
// program that stands in the wrong place.
TEST_F(KestrelVerbsTest, RefusesUnknownCommandLinesAndRunsOnlyInsideAProductBundle) {
  platform::ProcessExecution unknown = bundle_.run({"exec", "rm", "-rf", "/"});
  EXPECT_EQ(unknown.status, 64);
  EXPECT_NE(unknown.output.find("usage: kestrel"), std::string::npos);

  // Starts the program straight from the build directory instead of the copy in the bundle, so no
  // bundle encloses it. Even --version, which needs no other input, is refused there.
  platform::ProcessExecution outside = platform::LiveProcessRunner().run(
      std::string(TESSEL_STANDIN_BIN_DIR) + "/kestrel", {"--version"}, {{"HOME", bundle_.home().string()}}, 30.0);
  EXPECT_EQ(outside.status, 78);
  EXPECT_NE(outside.output.find("lies in no app bundle"), std::string::npos) << outside.output;

  tessel::testing::TemporaryFolder other;
  // Lying in a bundle is not enough: this one is complete but carries a foreign identifier. The
  // message has to name the identifier that was found.
  CoreTestBundle foreign = CoreTestBundle::create(other.path(), config::testing::FixtureIdentity::production,
                                                  {{"CFBundleIdentifier", "com.example.other"}});
  platform::ProcessExecution refused = foreign.run({"--version"});
  EXPECT_EQ(refused.status, 78);
  EXPECT_NE(refused.output.find("com.example.other"), std::string::npos) << refused.output;
}

TEST_F(KestrelVerbsTest, EveryRunIsRecordedWithItsDirectoryVariables) {
  // The process is run directly and not through bundle_.run, so that the test chooses the whole
  // set of variables passed, KESTREL_HOME among them.
  platform::LiveProcessRunner().run(bundle_.kestrel().string(), {"--version"},
                                    {{"HOME", bundle_.home().string()}, {"KESTREL_HOME", "/h/.tessel-test"}}, 30.0);
  auto calls = recordedCalls(bundle_.standinState());
  // Exactly one record also shows that laying out the bundle leaves no call behind. The check is
  // fatal because the lines below index calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["program"], "kestrel");
  EXPECT_EQ(calls[0]["argv"], base::parseJson(R"(["--version"])"));
  EXPECT_EQ(calls[0]["KESTREL_HOME"], "/h/.tessel-test");
  EXPECT_EQ(calls[0]["bundle"], bundle_.bundle().string());
}

// The steps build on each other: install fills the store, status then has to report the same
// answer from it, and only after that does a knob override the result.
TEST_F(KestrelVerbsTest, ComponentInstallFillsTheStoreWithTheBundlesCloudflared) {
  platform::ProcessExecution install =
      bundle_.run({"component", "install", "cloudflared", "--runtime-root", runtimeRoot(), "--json"});
  ASSERT_EQ(install.status, 0) << install.output;
  base::Json answer = base::parseJson(install.output);
  // Compares the whole object, so an extra key fails too. A ready component has no "detail",
  // unlike the broken ones.
  EXPECT_EQ(answer, (base::Json{{"state", "ready"}, {"installed", true}, {"ready", true},
                                {"version", std::string(kCloudflaredStandinVersion)}}));
  std::filesystem::path stored = bundle_.paths().applicationSupportDirectory() / "components" / "cloudflared" /
                                 "versions" / std::string(kCloudflaredStandinVersion) / "cloudflared";
  // Comparing digests shows that the stored file has the same bytes as the bundle's, and a
  // mismatch prints two short strings instead of two binaries.
  EXPECT_EQ(base::sha256Hex(readFileBytes(stored, 1u << 30)), base::sha256Hex(readFileBytes(bundle_.cloudflared(), 1u << 30)));

  platform::ProcessExecution status =
      bundle_.run({"component", "status", "cloudflared", "--runtime-root", runtimeRoot(), "--json"});
  EXPECT_EQ(base::parseJson(status.output), answer);

  bundle_.setKnobs({{"component", {{"ready", false}, {"state", "broken"}, {"detail", "not ready (knob)"}}}});
  platform::ProcessExecution notReady =
      bundle_.run({"component", "install", "cloudflared", "--runtime-root", runtimeRoot(), "--json"});
  // The command succeeds although the component is not ready, so a caller has to read "ready" and
  // cannot rely on the exit status alone.
  EXPECT_EQ(notReady.status, 0);
  EXPECT_EQ(base::parseJson(notReady.output)["ready"], false);
}

TEST_F(KestrelVerbsTest, ComponentInstallWithoutTheStandinFailsWithABrokenAnswer) {
  // The bundle's own copy is what install takes the component from, so removing it makes the
  // install fail without any knob.
  std::filesystem::remove(bundle_.cloudflared());
  platform::ProcessExecution install =
      bundle_.run({"component", "install", "cloudflared", "--runtime-root", runtimeRoot(), "--json"});
  EXPECT_EQ(install.status, 1);
  // The output must parse as JSON as a whole on failure too, so a caller can read the reason the
  // same way as a success.
  base::Json answer = base::parseJson(install.output);
  EXPECT_EQ(answer["state"], "broken");
  EXPECT_EQ(answer["ready"], false);
  EXPECT_NE(answer["detail"].get<std::string>().find("install cloudflared"), std::string::npos);
}

TEST_F(KestrelVerbsTest, SkillBootstrapAndResourceCheckRefuseAMissingManifest) {
  std::filesystem::remove(bundle_.paths().coreSkillsDirectory() / "manifest.json");
  platform::ProcessExecution bootstrap =
      bundle_.run({"skill", "bootstrap", "--bundle", bundle_.paths().coreSkillsDirectory().string()});
  EXPECT_EQ(bootstrap.status, 1);
  // rfind with position 0 can only match at the very start, so this tests that the output begins
  // with the text. The next check accepts its text anywhere.
  EXPECT_EQ(bootstrap.output.rfind("Official core Skill bundle has no manifest", 0), 0u) << bootstrap.output;
  platform::ProcessExecution validate = bundle_.run({"tessel-update", "--validate-resources"});
  EXPECT_EQ(validate.status, 1);
  EXPECT_NE(validate.output.find("core Skill manifest is missing"), std::string::npos) << validate.output;
}

// Adds a pending migration to the bundle. The marker file says that there is work to do, and the
// receipt says that this very bundle may do it; each test writes the receipt itself.
class KestrelFinalizeMigrationTest : public KestrelVerbsTest {
 protected:
  KestrelFinalizeMigrationTest() {
    config::AppPaths paths = bundle_.paths();
    std::filesystem::create_directories(paths.stateDirectory() / "migrations");
    // The unnamed stream is closed at the end of the statement, so the marker is complete on disk
    // before any process starts.
    std::ofstream(marker()) << "{}";
    std::filesystem::create_directories(paths.applicationSupportDirectory());
    // Sets the mode outright, because the one create_directories gives depends on the umask of
    // whoever runs the tests.
    std::filesystem::permissions(paths.applicationSupportDirectory(), std::filesystem::perms(0700));
  }

  std::filesystem::path marker() const {
    return bundle_.paths().stateDirectory() / "migrations" / "skill-model-pending.json";
  }
  std::filesystem::path receiptFile() const {
    return bundle_.paths().applicationSupportDirectory() / "skill-migration-finalize-ready.json";
  }

  // Describes the bundle as it is on disk, so that a test can spoil a single field. The paths are
  // canonical, with links resolved, since a temporary folder may be reached through one. canonical
  // fails on a missing path; the constructor has already created the state directory.
  base::Json receipt() const {
    return {{"schema_version", 1},
            {"bundle_identifier", "app.tessel.test"},
            {"source_commit", "0123456789abcdef0123456789abcdef01234567"},
            {"core_sha256", base::sha256Hex(readFileBytes(bundle_.kestrel(), 1u << 30))},
            {"app_bundle_path", std::filesystem::canonical(bundle_.bundle()).string()},
            {"runtime_home", std::filesystem::canonical(bundle_.paths().stateDirectory()).string()}};
  }

  // The mode is a parameter because it is part of what makes a receipt valid: the same content is
  // refused at 0644.
  void writeReceipt(const base::Json& receipt, mode_t mode = 0600) const {
    platform::writeFileAtomically(receiptFile(), base::writeJson(receipt), {.mode = mode, .syncToDisk = false});
  }
};

TEST_F(KestrelFinalizeMigrationTest, AValidReceiptFinalizesThePendingMigration) {
  writeReceipt(receipt());
  platform::ProcessExecution finalize = bundle_.run({"skill", "finalize-migration"});
  EXPECT_EQ(finalize.status, 0) << finalize.output;
  EXPECT_EQ(finalize.output, "Skill migration finalized.\n");
  EXPECT_FALSE(std::filesystem::exists(marker()));
  // Only the marker is consumed. The receipt stays, and the second run shows that it starts
  // nothing by itself: without a marker the verb reports no pending work and still exits 0.
  EXPECT_TRUE(std::filesystem::exists(receiptFile()));

  platform::ProcessExecution again = bundle_.run({"skill", "finalize-migration"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.output, "No Skill migration is pending.\n");
}

TEST_F(KestrelFinalizeMigrationTest, AReceiptThatDoesNotDescribeThisBundleIsRefused) {
  struct Case {
    const char* name;
    const char* key;
    base::Json value;
    mode_t mode;
  };
  // Each row spoils one thing and leaves the rest valid, so a refusal can come from that alone.
  // The last row writes schema_version 1, the value it already has, so only its mode 0644 differs.
  const Case cases[] = {
      {"another Core", "core_sha256", base::sha256Hex("another core"), 0600},
      {"another commit", "source_commit", "1111111111111111111111111111111111111111", 0600},
      {"another product", "bundle_identifier", "app.tessel", 0600},
      {"another bundle", "app_bundle_path", "/Applications/Tessel Test.app", 0600},
      {"another home", "runtime_home", "/tmp/.tessel-test", 0600},
      {"schema 2", "schema_version", 2, 0600},
      {"readable by others", "schema_version", 1, 0644},
  };
  for (const auto& [name, key, value, mode] : cases) {
    // Built anew in each pass, so that the changes of earlier rows do not add up.
    base::Json changed = receipt();
    changed[key] = value;
    writeReceipt(changed, mode);
    platform::ProcessExecution finalize = bundle_.run({"skill", "finalize-migration"});
    EXPECT_EQ(finalize.status, 1) << name << ": " << finalize.output;
    EXPECT_EQ(finalize.output.rfind("Skill migration not finalized: ", 0), 0u) << name << ": " << finalize.output;
    // A refusal must leave the migration pending. The next row needs this as well: without the
    // marker the verb would exit 0 and never look at the receipt.
    EXPECT_TRUE(std::filesystem::exists(marker())) << name;
  }
  // With the marker still there, a missing receipt is a failure, whereas a missing marker is a
  // success.
  std::filesystem::remove(receiptFile());
  EXPECT_EQ(bundle_.run({"skill", "finalize-migration"}).status, 1);
}

}  // namespace
}  // namespace tessel::standins
