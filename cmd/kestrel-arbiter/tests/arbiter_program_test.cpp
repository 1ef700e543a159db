/*
 * Starts the built arbiter as a child process on staged test bundles and checks its exit status,
 * both output streams and the files it leaves. Most tests first bring the stored transaction to an
 * ended state, so that an accepted run only prints the stored result. The self-check cases instead
 * alter the world before that step and expect a refusal. Snapshots of the install root show that
 * refused runs and a locked-out recovery change no file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "cmd/kestrel-arbiter/arbiter_options.h"
#include "cmd/kestrel-arbiter/tests/staged_bundles.h"
#include "internal/fs/processlock/process_lock.h"
#include "internal/updateengine/arbiter.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateengine/timestamp.h"
#include "platform/code_signing.h"

namespace tessel::arbitercmd {
namespace {

namespace fs = std::filesystem;
using testing::ArbiterRun;
using testing::StagedBundles;
using tessel::testing::readFile;

// Each test gets freshly staged bundles, since the constructor stages before the test body runs. A
// test may edit world.journal, but the arbiter sees the edit only once complete() has stored it.
class ArbiterProgramTest : public ::testing::Test {
 protected:
  ArbiterProgramTest() : world(TESSEL_ARBITER_PROGRAM) { world.stage(); }

  fs::path arbiterCopy() const { return world.journal.macOS->sourceArbiterPath; }
  // Stores the ended state straight through the store, with no arbiter involved, and returns the
  // result that a later run is expected to print.
  updateengine::Result complete(std::string_view state, std::optional<updateengine::Failure> failure = {}) {
    return world.store.Complete(world.journal, state, std::move(failure), {});
  }
  std::map<fs::path, std::string> updateFiles() const { return testing::filesUnder(world.root); }

  StagedBundles world;
};

TEST_F(ArbiterProgramTest, TheTestBundleCarriesItsAppAndAnArbiterSignedForTheTestNamespace) {
  fs::path contents = world.request.installedApp / "Contents";
  EXPECT_TRUE(fs::is_regular_file(contents / "MacOS" / "Tessel Test"));
  // The identifier requirement ties the signature to the test namespace; a valid signature under
  // another identifier would not pass.
  auto arbiter = platform::verifyCode(contents / "Helpers" / "kestrel-arbiter",
                                      platform::identifierRequirement("app.tessel.test.arbiter"), {.strict = true});
  EXPECT_EQ(arbiter.verdict, platform::SignatureVerdict::valid) << arbiter.detail;
  // The deep check also covers the code nested in the bundle, which includes the replaced arbiter
  // helper.
  auto bundle = platform::verifyCode(world.request.installedApp, platform::identifierRequirement("app.tessel.test"),
                                     {.deep = true, .strict = true});
  EXPECT_EQ(bundle.verdict, platform::SignatureVerdict::valid) << bundle.detail;
}

// An ended state is reported with status 0 even when the update was rolled back; the failure shows
// only in the printed result.
TEST_F(ArbiterProgramTest, AnEndedTransactionPrintsItsStoredResultAndSucceeds) {
  struct Case {
    std::string state;
    std::vector<std::string> extraArguments;
  };
  updateengine::Failure failure{"trial-failed", "target Core health/version check failed", updateengine::nowUTC()};
  updateengine::Result result = complete("rolled_back", failure);
  // The recovery switch must make no difference once the transaction has ended and the lock is
  // free.
  for (const Case& c : {Case{"rolled_back", {}}, Case{"rolled_back", {"--recover-if-unlocked"}}}) {
    std::vector<std::string> arguments = world.arguments();
    arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
    ArbiterRun run = world.run(arguments);
    EXPECT_EQ(run.status, 0) << run.error;
    EXPECT_EQ(run.output, updateengine::encodeLine(result));
    EXPECT_EQ(run.error, "");
  }
  // The identifier is taken trimmed, in the "=" form as well.
  result = complete("committed");
  // The stored result is now the committed one, so output repeating the earlier rolled-back result
  // would fail the comparison.
  ArbiterRun run = world.run({"-root=" + world.root.string(), "-transaction-id= " + world.journal.transactionID + " "});
  EXPECT_EQ(run.status, 0) << run.error;
  EXPECT_EQ(run.output, updateengine::encodeLine(result));
}

// An unknown option gives its complaint twice, around the option list: the parser writes complaint
// and list, then the error it throws is reported as well. Usage errors such as a blank root print
// the short usage line without that list.
TEST_F(ArbiterProgramTest, CommandLineAndJournalErrorsAreReportedOnStandardErrorAlone) {
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::string id = world.journal.transactionID;
  const std::string root = world.root.string();
  const std::string usage = "usage: kestrel-arbiter --root <install-root> --transaction-id <id>\n";
  const std::string undefined = "flag provided but not defined: -x\n";
  // The option --x=y is reported as -x, without its second dash or its value.
  const std::vector<Case> cases = {
      {"NoIdentifier", {"--root", root}, usage},
      {"ExtraWord", {"--root", root, "--transaction-id", id, "extra"}, usage},
      {"BlankRoot", {"--root", " ", "--transaction-id", id}, usage},
      {"UnknownOption", {"--x=y", "--root", root, "--transaction-id", id}, undefined + optionList() + undefined},
      {"NeedsAValue", {"--root", root, "--transaction-id"},
       "flag needs an argument: -transaction-id\n" + optionList() + "flag needs an argument: -transaction-id\n"},
      {"OtherIdentifier", {"--root", root, "--transaction-id", "other"},
       "update transaction changed: got " + id + ", want other\n"},
      {"NoJournal", {"--root", (world.home / "elsewhere").string(), "--transaction-id", id},
       "read update transaction before arbitration: "},
  };
  std::map<fs::path, std::string> before = updateFiles();
  for (const Case& c : cases) {
    ArbiterRun run = world.run(c.arguments);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.output, "") << c.name;
    // Only the beginning is compared, because the message for a missing journal goes on after the
    // colon with the cause.
    EXPECT_TRUE(run.error.starts_with(c.error)) << c.name << ": " << run.error;
  }
  EXPECT_EQ(updateFiles(), before);
}

// A way to start the transaction's arbiter that its self-checks must refuse.
struct SelfCheckCase {
  // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  // Changes the world (the copy, the journal before it is written) and gives the program to
  // start, or an empty path for the copy itself.
  std::function<fs::path(StagedBundles&)> prepare;
  // The whole text expected on standard error, line end included.
  std::string error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SelfCheckCase; failures then show the case name instead of raw bytes.
void PrintTo(const SelfCheckCase& c, std::ostream* out) { *out << c.name; }

const std::string kNotTheRuntime = "Tessel Arbiter is not the known-good source Runtime\n";

const SelfCheckCase kSelfCheckCases[] = {
    {"ThroughALink",
     [](StagedBundles& w) {
       fs::path link = w.home / "kestrel-arbiter";
       // The link leads to the right file with the right bytes, so only the path used to start it
       // is wrong.
       fs::create_symlink(w.journal.macOS->sourceArbiterPath, link);
       return link;
     },
     kNotTheRuntime},
    {"TheBundlesOwnProgram",
     [](StagedBundles& w) { return w.request.installedApp / "Contents" / "Helpers" / "kestrel-arbiter"; },
     kNotTheRuntime},
    {"AnotherRuntimeVersion",
     [](StagedBundles& w) {
       // Changes the journal only; the arbiter that starts still has its real version and no
       // longer matches the plan.
       w.journal.macOS->sourceRuntimeVersion = "1.1.1";
       return fs::path();
     },
     kNotTheRuntime},
    {"OneByteAppended",
     [](StagedBundles& w) {
       // The journal keeps the hash of the unaltered copy, so one added byte is enough to break
       // the match. Mode 0700 keeps the file executable, since it must still start to refuse.
       std::string bytes = readFile(w.journal.macOS->sourceArbiterPath) + "x";
       tessel::testing::writeFile(w.journal.macOS->sourceArbiterPath, bytes, 0700);
       return fs::path();
     },
     "Tessel source Arbiter bytes changed\n"},
    {"SignedForAnotherIdentifier",
     [](StagedBundles& w) {
       const std::string& copy = w.journal.macOS->sourceArbiterPath;
       platform::signCode(copy, {.identifier = "app.tessel.test.other", .force = true});
       // Signing rewrites the file, so the journal's hash is renewed. With the old hash the
       // changed-bytes refusal would be expected, and the identity check would not be what this
       // case tests.
       w.journal.macOS->sourceArbiterSHA256 = base::sha256Hex(readFile(copy));
       return fs::path();
     },
     "Tessel code signature identity is invalid\n"},
};

class ArbiterSelfCheckTest : public ArbiterProgramTest, public ::testing::WithParamInterface<SelfCheckCase> {};

TEST_P(ArbiterSelfCheckTest, OnlyTheTransactionsOwnCopyByItsExactPathMayCarryItOut) {
  // Must come before complete(), which writes the journal to the store with the edits made here.
  fs::path program = GetParam().prepare(world);
  // With an ended transaction, a wrongly accepted program would print the result and exit with 0,
  // which the checks below would catch.
  complete("committed");
  // Taken after the preparation and the stored result, so it captures only what the run itself
  // changes.
  std::map<fs::path, std::string> before = updateFiles();

  ArbiterRun run = world.run(world.arguments(), program);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, GetParam().error);
  EXPECT_EQ(updateFiles(), before);
}

INSTANTIATE_TEST_SUITE_P(Starts, ArbiterSelfCheckTest, ::testing::ValuesIn(kSelfCheckCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ArbiterProgramTest, ARecoveryLeavesATransactionLockedByAnotherArbiterAlone) {
  // The test process plays the other arbiter and holds the lock while the child runs.
  std::optional<processlock::Lock> other = processlock::TryAcquire(updateengine::TransactionLockPath(world.store));
  ASSERT_TRUE(other);
  std::map<fs::path, std::string> before = updateFiles();
  std::vector<std::string> arguments = world.arguments();
  arguments.push_back("--recover-if-unlocked");

  ArbiterRun run = world.run(arguments);

  EXPECT_EQ(run.status, 0) << run.error;
  // Empty output tells this case from an ended transaction, where the same command prints the
  // stored result.
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(updateFiles(), before);
}

}  // namespace
}  // namespace tessel::arbitercmd
