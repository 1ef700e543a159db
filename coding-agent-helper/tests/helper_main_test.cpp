/*
 * Runs the helper program as a child process and checks its command line, exit status, output and
 * failure records, with no registry running. The fixture lays a test bundle with the helper in its
 * place and a home inside a temporary folder; run starts the helper there, and failureCode checks
 * and unpacks a refusal. Tests that need packages write the slots and records themselves, through
 * an installation value that names the same folders the helper works out from its bundle and home.
 * They must lay these files before the run that is meant to see them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agent-helper/install_lock.h"
#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/tests/package_slots.h"
#include "coding-agent-helper/tests/test_node.h"
#include "config/testing/fixture_bundle.h"
#include "platform/child_process.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using testing::writeScript;
using Environment = std::map<std::string, std::string>;

// What one run of the helper left.
struct HelperRun {
  // A signal passed on as an exit code and a helper killed by that signal could show the same
  // status; signaled tells them apart.
  int status = 0;
  bool signaled = false;
  std::string output;
  std::string error;
};

// The code of a failure record, after checking it is the only line on standard error and that
// nothing went to standard output.
std::string failureCode(const HelperRun& run) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_TRUE(run.error.ends_with("\n")) << run.error;
  // The first newline must also be the last character, which allows exactly one line. On empty
  // text both sides become npos and this check passes, so the ends_with check above is the one
  // that catches missing output.
  EXPECT_EQ(run.error.find('\n'), run.error.size() - 1) << run.error;
  base::Json record = base::parseJson(run.error);
  EXPECT_EQ(record["ok"], false);
  // A record without a code gives an empty string, which matches none of the expected codes.
  return record.value("code", "");
}

class HelperMainTest : public ::testing::Test {
 protected:
  HelperMainTest() {
    fs::create_directories(home());
    bundle_ = config::testing::FixtureBundle::create(work_.path(), config::testing::FixtureIdentity::test).path();
    layHelper(TESSEL_HELPER_TEST_PROGRAM, helper());
  }

  fs::path home() const { return work_.path() / "home"; }
  fs::path helper() const { return bundle_ / "Contents/Helpers/TesselCodingAgent"; }
  fs::path supportFolder() const { return home() / "Library/Application Support/Tessel Test"; }

  // Overwriting lets a test exchange the program inside an already finished bundle, as the
  // production build test does.
  static void layHelper(const fs::path& program, const fs::path& destination) {
    fs::create_directories(destination.parent_path());
    fs::copy_file(program, destination, fs::copy_options::overwrite_existing);
  }

  // Runs `executable` (the bundle's helper) with the test home, then `words`.
  HelperRun run(std::vector<std::string> words, Environment environment = {},
                std::optional<fs::path> executable = std::nullopt, bool testHome = true) {
    // --test-home goes in front of the words, since the helper refuses it after the command.
    // Passing false for testHome leaves it out, for tests that write the switch themselves or
    // start another program such as bash. Input is null, so an adapter that waits for a line needs
    // a request of its own.
    platform::ChildProcessRequest request;
    request.executable = executable.value_or(helper()).string();
    if (testHome) request.arguments = {"--test-home", home().string()};
    request.arguments.insert(request.arguments.end(), words.begin(), words.end());
    request.environment = std::move(environment);
    request.wholeEnvironment = true;
    request.input.kind = platform::ChildInput::Kind::null;
    request.error.kind = platform::ChildOutput::Kind::captured;
    request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    platform::ChildProcessResult result = platform::runChildProcess(request);
    return {result.status, result.signaled, result.output, result.error};
  }

  // The helper's installation as it will see it.
  TesselCodingAgentInstallation installation() const {
    // Has to name the same folders as the helper derives for itself; otherwise the slots and
    // records laid through it would go unnoticed and the tests would check an empty installation.
    TesselCodingAgentInstallation value;
    value.root = supportFolder() / "coding-agents";
    value.runtimeHome = home() / ".tessel-test";
    value.registry = productionRegistryOrigin();
    return value;
  }

  // A node in the home that the probe accepts and that runs an entry file as a shell script.
  void layFakeNode() {
    // Called with -p, the script answers the probe with its own path and major version 22. Called
    // with anything else, it hands the arguments to /bin/sh, which is why the entry files in these
    // tests are shell scripts.
    fs::path node = home() / ".local/bin/node";
    writeScript(node, "if [ \"$1\" = -p ]; then\n"
                      "  printf '{\"path\":\"%s\",\"major\":22,\"arch\":\"x64\"}' \"$0\"\n"
                      "  exit 0\n"
                      "fi\n"
                      "exec /bin/sh \"$@\"\n");
  }

  tessel::testing::TemporaryFolder work_;
  fs::path bundle_;
};

// Matching is exact: profile names and commands are case-sensitive, --update belongs to prepare
// alone and may appear once, and a test switch after the command counts as an unknown word.
TEST_F(HelperMainTest, RefusesEveryOtherCommandLine) {
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"status"},
      {"status", "codex", "extra"},
      {"prepare", "codex", "--Update"},
      {"run", "codex", "--update"},
      {"status", "grok"},
      {"status", "custom"},
      {"status", "Codex"},
      {"Status", "codex"},
      {"prepare", "codex", "--update", "--update"},
      {"status", "codex", "--test-home", "/tmp"},
  };
  for (const auto& words : refused) {
    EXPECT_EQ(failureCode(run(words)), "invalid_input") << ::testing::PrintToString(words);
  }
  // These two write --test-home themselves, once without its value and once with a relative path,
  // so run must not add a valid one in front.
  EXPECT_EQ(failureCode(run({"--test-home"}, {}, std::nullopt, false)), "invalid_input");
  EXPECT_EQ(failureCode(run({"--test-home", "relative", "status", "codex"}, {}, std::nullopt, false)),
            "invalid_input");
  EXPECT_EQ(failureCode(run({"--test-registry", "ftp://x", "status", "codex"})), "invalid_input");
}

// Each test switch is refused by itself: the first call carries only --test-home, which run adds,
// and the second only --test-registry.
TEST_F(HelperMainTest, ProductionBuildRefusesTheTestSwitches) {
  layHelper(TESSEL_HELPER_PROGRAM, helper());
  EXPECT_EQ(failureCode(run({"status", "codex"})), "invalid_input");
  EXPECT_EQ(failureCode(run({"--test-registry", "http://127.0.0.1:1", "status", "codex"}, {},
                            std::nullopt, false)),
            "invalid_input");
}

// Three wrong places give the same code: a copy outside a bundle, a link from another bundle, and
// a false argument zero.
TEST_F(HelperMainTest, RefusesAHelperOutsideItsPlaceBeforeReadingAnything) {
  fs::path loose = work_.path() / "loose/TesselCodingAgent";
  layHelper(TESSEL_HELPER_TEST_PROGRAM, loose);
  EXPECT_EQ(failureCode(run({"status", "codex"}, {}, loose)), "unsafe_path");

  fs::path linkedBundle = work_.path() / "Linked.app/Contents/Helpers";
  fs::create_directories(linkedBundle);
  // The link's target is the properly placed helper, yet starting it through the link is refused.
  fs::create_symlink(helper(), linkedBundle / "TesselCodingAgent");
  EXPECT_EQ(failureCode(run({"status", "codex"}, {}, linkedBundle / "TesselCodingAgent")), "unsafe_path");

  // A bundle whose Info.plist would fail to parse, named as argument zero of the real helper.
  fs::path spoofed = work_.path() / "Spoofed.app/Contents/Helpers/TesselCodingAgent";
  layHelper(TESSEL_HELPER_TEST_PROGRAM, spoofed);
  writeFile(work_.path() / "Spoofed.app/Contents/Info.plist", "<plist><broken");
  // Bash's exec -a runs the real helper, $1, under the spoofed path, $0, as its argument zero; $2
  // is the home. The answer is the placement failure and not one about the broken Info.plist,
  // which shows that the refusal comes before that file is read.
  HelperRun spoofedRun = run({"-c", "exec -a \"$0\" \"$1\" --test-home \"$2\" status codex",
                              spoofed.string(), helper().string(), home().string()},
                             {}, fs::path("/bin/bash"), false);
  EXPECT_EQ(failureCode(spoofedRun), "unsafe_path");
}

// After a plain status, the same configuration file is tried in three conditions, each of which
// changes the answer.
TEST_F(HelperMainTest, StatusAnswersWithoutEnvironmentAndReadsTheConfigurationPrivately) {
  HelperRun status = run({"status", "claude"});
  EXPECT_EQ(status.status, 0) << status.error;
  EXPECT_EQ(status.error, "");
  ASSERT_TRUE(status.output.ends_with("}\n"));
  base::Json record = base::parseJson(status.output);
  EXPECT_EQ(record["profile"], "claude");
  EXPECT_EQ(record["authentication"], "not_checked");
  // Asking for the status leaves no installation folder behind.
  EXPECT_FALSE(fs::exists(supportFolder() / "coding-agents"));

  // With mode 0644 the file is refused for its permissions before its content counts; after the
  // chmod to 0600 the same content is read and disables the profile.
  writeFile(supportFolder() / "kestrel.env", "KESTREL_ACP_ENABLED=false\n", 0644);
  EXPECT_EQ(failureCode(run({"status", "codex"})), "unsafe_path");
  ::chmod((supportFolder() / "kestrel.env").c_str(), 0600);
  EXPECT_EQ(base::parseJson(run({"status", "codex"}).output)["state"], "disabled");
  // The byte 0xff cannot occur in UTF-8, so this file has the right permissions but unreadable
  // text, and the code differs from the one for permissions.
  writeFile(supportFolder() / "kestrel.env", "KESTREL_ACP_ENABLED=\xff\n", 0600);
  EXPECT_EQ(failureCode(run({"status", "codex"})), "check_failed");
}

// No package slot exists here, so the run falls back to the codex-acp found in the home's
// .local/bin.
TEST_F(HelperMainTest, RunStartsTheAdapterFoundElsewhereWithOnlyTheAdapterEnvironment) {
  fs::create_directories(supportFolder());
  fs::path seen = work_.path() / "seen";
  // The script saves its environment from /proc/$$/environ, which shows what the process was
  // started with and not variables the shell adds later. It then saves its arguments, echoes one
  // line of input, and ends with 3, so one run covers environment, arguments, all three streams
  // and the status.
  writeScript(home() / ".local/bin/codex-acp",
              "tr '\\0' '\\n' < /proc/$$/environ > '" + seen.string() + ".env'\n"
              "printf '%s\\n' \"$@\" > '" + seen.string() + ".args'\n"
              "read line; echo \"got $line\"; echo to-stderr >&2\n"
              "exit 3\n");
  // Built by hand because run gives the child no input, while this adapter has to read a line.
  platform::ChildProcessRequest request;
  request.executable = helper().string();
  request.arguments = {"--test-home", home().string(), "run", "codex"};
  request.environment = {{"LANG", "C.UTF-8"}, {"PATH", "/own/bin"}, {"KESTREL_AUTH_TOKEN", "k"},
                         {"TESSEL_ACP_CANDIDATE_ENTRY_SHA256", "e"}, {"SECRET", "s"}};
  request.wholeEnvironment = true;
  request.input = {platform::ChildInput::Kind::piped, "hello\n"};
  request.error.kind = platform::ChildOutput::Kind::captured;
  platform::ChildProcessResult result = platform::runChildProcess(request);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.output, "got hello\n");
  EXPECT_EQ(result.error, "to-stderr\n");
  std::string h = home().string();
  // LANG passes through, HOME comes from the test home and PATH is rebuilt. The token, the
  // candidate digest and SECRET must not reach the adapter.
  EXPECT_EQ(readFile(seen.string() + ".env"),
            "HOME=" + h + "\nLANG=C.UTF-8\nPATH=" + h + "/.local/bin:" + h +
                "/.local/share/mise/shims:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin\n");
  // No arguments: printf prints its format once.
  EXPECT_EQ(readFile(seen.string() + ".args"), "\n");

  // The adapter kills itself with SIGTERM; the helper turns that into an ordinary exit with status
  // 15 and is not itself ended by a signal.
  writeScript(home() / ".local/bin/codex-acp", "kill -TERM $$\n");
  HelperRun killed = run({"run", "codex"});
  EXPECT_EQ(killed.status, 15);
  EXPECT_FALSE(killed.signaled);
}

// Goes from no record, to a record that no longer fits, to a candidate named by its digests, and
// ends with the lock.
TEST_F(HelperMainTest, RunChoosesTheVerifiedPackageOrTheNamedCandidate) {
  layFakeNode();
  TesselCodingAgentInstallation value = installation();
  fs::create_directories(supportFolder());
  // A slot alone does not make a package runnable: without a verification record that binds its
  // digests, the run is refused.
  InstalledPackage current = testing::makeSlot(value, "codex", kSlotCurrent, "1.0.1");
  EXPECT_EQ(failureCode(run({"run", "codex"})), "invalid_package");
  testing::writeVerificationRecord(*value.runtimeHome, "codex", bindingOf(current));

  writeFile(current.entry, "echo current; exit 4\n");
  // The entry changed: its digest no longer matches the record.
  EXPECT_EQ(failureCode(run({"run", "codex"})), "invalid_package");

  InstalledPackage candidate = testing::makeSlot(value, "codex", kSlotCandidate, "1.0.2");
  writeFile(candidate.entry, "echo candidate \"$@\"; exit 5\n");
  // Writing the entry changed its digest, so the package is read again; the digests makeSlot
  // returned would no longer match the file.
  candidate = *installedPackage(value, "codex", kSlotCandidate);
  Environment named = {{"TESSEL_ACP_CANDIDATE_LOCK_SHA256", candidate.lockDigest},
                       {"TESSEL_ACP_CANDIDATE_ENTRY_SHA256", candidate.entryDigest},
                       {"TESSEL_ACP_CANDIDATE_PAYLOAD_SHA256", candidate.payloadDigest}};
  // The named candidate runs although the current package is refused and no record was written for
  // the candidate. Its output is just "candidate", which shows that "$@" was empty and the
  // helper's own words are not handed on.
  HelperRun ran = run({"run", "codex"}, named);
  EXPECT_EQ(ran.status, 5) << ran.error;
  EXPECT_EQ(ran.output, "candidate\n");

  // All three digests are needed to name a candidate; with only lock and entry the run is refused.
  Environment noPayload = named;
  noPayload.erase("TESSEL_ACP_CANDIDATE_PAYLOAD_SHA256");
  EXPECT_EQ(failureCode(run({"run", "codex"}, noPayload)), "invalid_package");

  {
    // Held with false, as a preparation holds it, the lock keeps a run out even when the candidate
    // is named correctly. The braces end this lock before the next one is taken on the same file.
    TesselCodingAgentLock preparing(installLockFile(value, "codex"), false);
    EXPECT_EQ(failureCode(run({"run", "codex"}, named)), "busy");
  }
  {
    // Held with true, as a run holds it, the lock keeps a preparation out.
    TesselCodingAgentLock running(installLockFile(value, "codex"), true);
    EXPECT_EQ(failureCode(run({"prepare", "codex"})), "busy");
  }
}

// A rejection has to name the candidate by lock and entry digest and cannot be joined with
// --update. The two refused forms come first, while the candidate still exists to be rejected.
TEST_F(HelperMainTest, RejectDiscardsEvenForADisabledProfile) {
  TesselCodingAgentInstallation value = installation();
  fs::create_directories(supportFolder());
  InstalledPackage candidate = testing::makeSlot(value, "codex", kSlotCandidate, "1.0.2");
  writeFile(supportFolder() / "kestrel.env", "KESTREL_ACP_ENABLED=false\n", 0600);
  EXPECT_EQ(failureCode(run({"prepare", "codex"},
                            {{"TESSEL_ACP_REJECT_CANDIDATE_LOCK_SHA256", candidate.lockDigest}})),
            "invalid_input");
  EXPECT_EQ(failureCode(run({"prepare", "codex", "--update"},
                            {{"TESSEL_ACP_REJECT_CANDIDATE_LOCK_SHA256", candidate.lockDigest},
                             {"TESSEL_ACP_REJECT_CANDIDATE_ENTRY_SHA256", candidate.entryDigest}})),
            "invalid_input");
  // The candidate is removed although the configuration disables codex; the record then reports
  // "disabled", with status 0, as the state that remains.
  HelperRun rejected = run({"prepare", "codex"},
                           {{"TESSEL_ACP_REJECT_CANDIDATE_LOCK_SHA256", candidate.lockDigest},
                            {"TESSEL_ACP_REJECT_CANDIDATE_ENTRY_SHA256", candidate.entryDigest}});
  EXPECT_EQ(rejected.status, 0) << rejected.error;
  EXPECT_EQ(base::parseJson(rejected.output)["state"], "disabled");
  EXPECT_FALSE(fs::exists(slotFolder(value, "codex", kSlotCandidate)));
}

}  // namespace
}  // namespace tessel::coding_agent_helper
