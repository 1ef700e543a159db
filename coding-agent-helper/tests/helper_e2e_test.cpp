#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/tests/test_node.h"
#include "coding-agents/coding_agent_client.h"
#include "platform/child_process.h"
#include "platform/code_signing.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/npm-registry/testing/npm_registry_process.h"
#include "standins/testing/test_bundle.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
namespace registry = standins::npm_registry::testing;
using tessel::testing::writeFile;
using Environment = std::map<std::string, std::string>;

const std::string kCodexPackage = "@agentclientprotocol/codex-acp";
// A third release of the codex adapter, beside the standard ones.
const std::string kThirdVersion = "1.2.0";

// The standard test packages and the third release, packed once for this program.
const fs::path& packagesFolder() {
  // Both statics are initialized on the first call, folder before packed, because the packing
  // writes into the folder. Later fixtures in the same process reuse the packed files, so a test
  // must not change them.
  static tessel::testing::TemporaryFolder folder;
  static const bool packed = [] {
    std::vector<registry::TestPackage> packages = registry::standardTestPackages();
    packages.push_back({kCodexPackage, kThirdVersion, {{"bin", {{"codex-acp", "dist/index.js"}}}}});
    registry::packTestPackages(folder.path(), packages);
    return true;
  }();
  (void)packed;
  return folder.path();
}

// Holds only the status number, without saying whether a signal ended the process. A status of 15
// after a SIGTERM to the adapter is therefore read as a plain number here.
struct Finished {
  int status = 0;
  std::string output;
  std::string error;
};

// A machine for the helper: the test identity's bundle assembled in the test's folder with the
// test build of the helper signed into it, a home with node 22 and npm, the registry stand-in,
// and the caller playing the Core. No launchd: the caller starts the helper directly.
class HelperE2ETest : public ::testing::Test {
 protected:
  // The registry starts in the initializer list, so work_ must already exist by then. In the body
  // the order matters too: helper() is derived from bundle_, the bundle must stand before the
  // program is copied into it, and signing comes after the copy because a signature covers the
  // bytes of the file it is made for.
  HelperE2ETest()
      : registry_(work_.path() / "registry-home", packagesFolder(),
                  work_.path() / "registry.log") {
    bundle_ = work_.path() / "Tessel Test.app";
    bundle::assembleBundle(standins::testing::testBundleLayout(bundle_, 'e'));
    fs::copy_file(TESSEL_HELPER_TEST_PROGRAM, helper(), fs::copy_options::overwrite_existing);
    platform::signCode(helper(), {.identifier = "app.tessel.test.coding-agent"});
    testing::layNode22(home());
    fs::create_directories(home() / "Library/Application Support/Tessel Test");
  }

  // Stops the registry while work_, which holds its home and log, still exists.
  ~HelperE2ETest() override { registry_.stop(); }

  fs::path home() const { return work_.path() / "home"; }
  fs::path helper() const { return bundle_ / "Contents/Helpers/TesselCodingAgent"; }
  // The folder of codex's installed releases; the tests look in it for the "candidate" and
  // "previous" slots.
  fs::path preset() const {
    return home() / "Library/Application Support/Tessel Test/coding-agents/codex";
  }
  std::vector<std::string> testSwitches() const {
    return {"--test-home", home().string(), "--test-registry", registry_.origin()};
  }

  // Runs a program to its end, within two minutes. Standard error is captured apart from standard
  // output, since the helper's failure records are parsed from the one and the adapter's answers
  // from the other.
  static Finished run(const fs::path& program, std::vector<std::string> arguments, Environment environment,
                 std::string input = "") {
    platform::ChildProcessRequest request;
    request.executable = program.string();
    request.arguments = std::move(arguments);
    request.environment = std::move(environment);
    request.wholeEnvironment = true;
    request.input = {platform::ChildInput::Kind::piped, std::move(input)};
    request.error.kind = platform::ChildOutput::Kind::captured;
    request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    platform::ChildProcessResult result = platform::runChildProcess(request);
    return {result.status, result.output, result.error};
  }

  // The caller (the Core) doing `verb` for codex.
  Finished caller(const std::string& verb) {
    std::vector<std::string> arguments{"--helper", helper().string()};
    for (const std::string& word : testSwitches()) {
      // Each word gets its own --helper-arg, switch names and values alike, so the four words of
      // testSwitches become eight arguments for the caller.
      arguments.insert(arguments.end(), {"--helper-arg", word});
    }
    arguments.insert(arguments.end(),
                     {"--runtime-home", (home() / ".tessel-test").string(), verb, "codex"});
    return run(fs::path(TESSEL_STANDIN_BIN_DIR) / "coding-agent-caller", arguments,
               {{"HOME", home().string()}, {"PATH", "/usr/bin:/bin"}});
  }

  // The status record the caller passed on.
  base::Json record(const std::string& verb) {
    // After a failed call this yields an empty object, so the test reports the caller's error text
    // and then its own mismatch rather than parsing an answer that was never given.
    Finished answer = caller(verb);
    EXPECT_EQ(answer.status, 0) << answer.error;
    return answer.status == 0 ? base::parseJson(answer.output) : base::Json::object();
  }

  // The helper's run of codex, fed `input`, with `environment`.
  Finished runAdapter(const std::string& input, Environment environment = {}) {
    // The switches go before the command word. With the default empty environment the helper has
    // to find the home from --test-home alone.
    std::vector<std::string> arguments = testSwitches();
    arguments.insert(arguments.end(), {"run", "codex"});
    return run(helper(), arguments, std::move(environment), input);
  }

  // A verified, promoted codex at the registry's first release.
  void installKnownGood() {
    // The second prepare is what promotes: after trial and record the release is still a
    // candidate. A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_EQ(record("prepare")["state"], "candidate_pending");
    ASSERT_EQ(caller("trial").status, 0);
    ASSERT_EQ(caller("record").status, 0);
    ASSERT_EQ(record("prepare")["state"], "installed");
  }

  // Declared ahead of registry_, whose constructor takes paths inside this folder, and therefore
  // also destroyed after it.
  tessel::testing::TemporaryFolder work_;
  registry::NpmRegistryProcess registry_;
  fs::path bundle_;
};

// Walks three releases through the slots: the first is promoted, the second replaces it, and the
// third is rejected.
TEST_F(HelperE2ETest, CandidatesAreTriedRecordedPromotedAndRejected) {
  base::Json first = record("prepare");
  EXPECT_EQ(first["state"], "candidate_pending");
  EXPECT_EQ(first["candidate_version"], registry::kAdapterVersion);
  EXPECT_EQ(base::parseJson(caller("trial").output)["initialized"], true);
  ASSERT_EQ(caller("record").status, 0);
  base::Json promoted = record("prepare");
  EXPECT_EQ(promoted["state"], "installed");
  EXPECT_EQ(promoted["version"], registry::kAdapterVersion);

  // Moving the registry's latest release does not disturb a plain prepare, which still reports
  // "installed"; only update goes on to fetch the newer one as a candidate.
  registry_.setKnobs({{"latest", {{kCodexPackage, std::string(registry::kNewerAdapterVersion)}}}});
  EXPECT_EQ(record("prepare")["state"], "installed");
  base::Json newer = record("update");
  EXPECT_EQ(newer["state"], "candidate_pending");
  EXPECT_EQ(newer["candidate_version"], registry::kNewerAdapterVersion);
  EXPECT_EQ(base::parseJson(caller("trial").output)["initialized"], true);
  ASSERT_EQ(caller("record").status, 0);
  EXPECT_EQ(record("prepare")["version"], registry::kNewerAdapterVersion);
  // Promotion keeps the replaced release in the "previous" slot.
  EXPECT_TRUE(fs::exists(preset() / "previous"));

  registry_.setKnobs({{"latest", {{kCodexPackage, kThirdVersion}}}});
  EXPECT_EQ(record("update")["candidate_version"], kThirdVersion);
  // Rejecting drops the untried third release and leaves the promoted one installed, with no trace
  // of the candidate in the record or on disk.
  base::Json rejected = record("reject");
  EXPECT_EQ(rejected["state"], "installed");
  EXPECT_FALSE(rejected.contains("candidate"));
  EXPECT_FALSE(fs::exists(preset() / "candidate"));
}

TEST_F(HelperE2ETest, RunPassesStreamsEnvironmentAndTheAdaptersEnd) {
  installKnownGood();
  Finished exited = runAdapter(R"({"jsonrpc":"2.0","method":"tessel/exit","params":{"code":3}})" "\n");
  EXPECT_EQ(exited.status, 3) << exited.error;
  // SIGTERM is signal 15, and the helper reports an adapter ended by it with that number as its
  // status.
  Finished signaled = runAdapter(R"({"jsonrpc":"2.0","method":"tessel/exit","params":{"signal":"SIGTERM"}})" "\n");
  EXPECT_EQ(signaled.status, 15) << signaled.error;

  // Of the four variables given, only LANG arrives unchanged. PATH "/own" is replaced by a fixed
  // list built on the home, the token and OTHER are dropped, and HOME is added from --test-home
  // although the environment has none.
  Finished reported = runAdapter(R"({"jsonrpc":"2.0","id":7,"method":"tessel/report"})" "\n",
                            {{"LANG", "C.UTF-8"}, {"PATH", "/own"}, {"KESTREL_AUTH_TOKEN", "k"}, {"OTHER", "o"}});
  ASSERT_EQ(reported.status, 0) << reported.error;
  // Only the first line is parsed, because each JSON-RPC message is a line of its own.
  base::Json answer = base::parseJson(reported.output.substr(0, reported.output.find('\n')));
  EXPECT_EQ(answer["id"], 7);
  std::string h = home().string();
  EXPECT_EQ(answer["result"]["env"],
            (base::Json{{"HOME", h},
                        {"LANG", "C.UTF-8"},
                        {"PATH", h + "/.local/bin:" + h +
                                     "/.local/share/mise/shims:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin"}}));

  // Naming a candidate by lock and entry digest without the payload digest is refused, even though
  // a verified package is installed; the run does not fall back to it.
  Finished noPayload = runAdapter("", {{"TESSEL_ACP_CANDIDATE_LOCK_SHA256", "x"},
                                  {"TESSEL_ACP_CANDIDATE_ENTRY_SHA256", "y"}});
  EXPECT_EQ(base::parseJson(noPayload.error)["code"], "invalid_package");

  // Takes away what the runtime home records about codex while the package itself stays in place,
  // and the run is then refused: being installed is not enough.
  fs::remove_all(home() / ".tessel-test/acp");
  Finished unverified = runAdapter("");
  EXPECT_EQ(unverified.status, 1);
  EXPECT_EQ(base::parseJson(unverified.error)["code"], "invalid_package");
}

// True once `helper` has started the adapter program (a child running the package's entry file),
// which it does only while holding the install lock.
bool adapterStarted(pid_t helper) {
  // The arguments in /proc/<pid>/cmdline are separated by NUL bytes, which std::string::find
  // searches across. A child that has been forked but has not yet executed the adapter still shows
  // the helper's own command line, without "index.js", and does not count.
  for (pid_t child : standins::testing::childProcesses(helper)) {
    std::string commandLine = tessel::testing::readFile("/proc/" + std::to_string(child) + "/cmdline");
    if (commandLine.find("index.js") != std::string::npos) return true;
  }
  return false;
}

// Checks the lock from both sides: a prepare during a run, then a run during a prepare.
TEST_F(HelperE2ETest, RunAndPrepareExcludeEachOther) {
  installKnownGood();
  // The adapter keeps running until its input, a named pipe this test holds open, ends.
  fs::path input = work_.path() / "adapter-input";
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  // On Linux, opening a named pipe with O_RDWR does not wait for another process and leaves this
  // test holding a write end. O_CLOEXEC keeps that end out of the children; an inherited copy
  // would hold the pipe open after the close below, and the adapter would never see the end of its
  // input.
  int inputHold = open(input.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(inputHold, 0);
  // In the script $0 is the helper and $1 the pipe; after the shift, "$@" holds the helper's own
  // arguments. The exec lets the helper keep bash's process id, so adapterRun.pid() is the helper
  // whose children are searched.
  std::vector<std::string> arguments{"-c", "input=$1; shift; exec \"$0\" \"$@\" < \"$input\"",
                                     helper().string(), input.string()};
  for (const std::string& word : testSwitches()) arguments.push_back(word);
  arguments.insert(arguments.end(), {"run", "codex"});
  standins::testing::StandinProcess adapterRun("/bin/bash", arguments, {{"PATH", "/usr/bin:/bin"}},
                                               work_.path() / "run.log");
  ASSERT_TRUE(standins::testing::eventually([&] { return adapterStarted(adapterRun.pid()); },
                                            std::chrono::seconds(30)));
  Finished during = caller("prepare");
  EXPECT_EQ(during.status, 1);
  EXPECT_EQ(base::parseJson(during.error)["code"], "busy");
  // Closes the test's write end, so the adapter reads the end of its input and finishes, which
  // releases the lock for the second half.
  close(inputHold);
  EXPECT_TRUE(adapterRun.waitForExit(std::chrono::seconds(15)));

  // A newer release gives the update something to fetch, so that it stays busy in the candidate
  // slot.
  registry_.setKnobs({{"latest", {{kCodexPackage, std::string(registry::kNewerAdapterVersion)}}}});
  std::vector<std::string> updateWords = testSwitches();
  updateWords.insert(updateWords.end(), {"prepare", "codex", "--update"});
  standins::testing::StandinProcess updating(helper(), updateWords, {{"PATH", "/usr/bin:/bin"}},
                                             work_.path() / "prepare.log");
  // The npm-private folder in the candidate slot is the sign that the preparation is under way; a
  // run started earlier could get the lock first.
  ASSERT_TRUE(standins::testing::eventually(
      [&] { return fs::exists(preset() / "candidate/npm-private"); }, std::chrono::seconds(30)));
  Finished blocked = runAdapter("");
  EXPECT_EQ(base::parseJson(blocked.error)["code"], "busy");
  EXPECT_TRUE(updating.waitForExit(std::chrono::seconds(60)));
}

TEST_F(HelperE2ETest, TheAppsClientReadsTheHelpersRecordWithoutAnEnvironment) {
  installKnownGood();
  fs::path wrapper = work_.path() / "helper-with-test-home";
  // The client has no means here of passing test switches, so the script puts them in front of the
  // client's own arguments, "$@". The single quotes keep a path such as the one through "Tessel
  // Test.app" together as one word.
  testing::writeScript(wrapper, "exec '" + helper().string() + "' --test-home '" + home().string() +
                                    "' --test-registry '" + registry_.origin() + "' \"$@\"\n");
  coding_agents::TesselCodingAgentClient client{.helper = wrapper,
                                                .limits = {.deadline = std::chrono::seconds(20)}};
  coding_agents::TesselCodingAgentStatus status = coding_agents::checkStatus(client, "codex");
  EXPECT_EQ(status.state, "installed");
  EXPECT_EQ(status.version, registry::kAdapterVersion);
  EXPECT_TRUE(status.managed);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
