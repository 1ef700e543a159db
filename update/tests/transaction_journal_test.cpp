/*
 * Checks how an update journal on disk is judged: accepted, refused with a stated reason, or
 * rejected as undecodable. A JournalFixture supplies a temporary home and a journal that fits it;
 * the table cases spoil that journal or its place on disk, and one parameterised test then runs
 * both inspect and loadTransaction on the result. The two must agree, since inspect turns into an
 * unreadable result and one log line what loadTransaction throws. Separate tests cover a missing
 * file, a foreign owner, the full set of decoded members, the state table and path comparison.
 */
#include "update/transaction_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;

// Given to the journal as user and group by the ownership test, which runs as root, so it must
// differ from root's id.
constexpr uid_t kOtherUser = 65534;
// The largest journal accepted: 1048576 bytes load and 1048577 are refused.
constexpr std::size_t kOneMiB = 1024 * 1024;
// What follows this prefix is the error's description, compared exactly for refusals and left open
// for decoding errors.
constexpr std::string_view kLogPrefix =
    "Kestrel update recovery: durable transaction journal is unreadable: ";
constexpr std::string_view kNotTrusted = "update transaction journal is not trusted";

using tessel::testing::writeFile;

class JournalFixture {
 public:
  // home_ is declared before paths_, so the folder exists when the paths are derived from it. The
  // bundle path lies under this home and therefore differs from one fixture to the next.
  JournalFixture()
      : paths_{home_.path(), home_.path() / "Applications" / "Tessel Test.app",
               config::DesktopProductIdentity::test()} {}

  const config::AppPaths& paths() const { return paths_; }
  fs::path journal() const { return DesktopUpdateTransactionRecovery::journalPath(paths_); }
  fs::path home() const { return home_.path(); }

  // A journal this installation accepts, in state `state`.
  base::Json validJournal(std::string_view state = "trial") const {
    // The namespace and target path agree with paths_, which is what makes the journal acceptable
    // here. The commits, the digest and the trial path are left out, so a plain load also shows
    // that they are optional.
    return base::Json{
        {"schema_version", 1},
        {"transaction_id", "0123456789abcdef0123456789abcdef"},
        {"platform", "darwin"},
        {"state", std::string(state)},
        {"macos",
         {{"source_arbiter_path", "/arbiters/kestrel-arbiter"},
          {"product_namespace", "app.tessel.test"},
          {"target_app_path", paths_.appBundle.string()}}},
    };
  }

  // Writes `content` as the journal, its folder created 0700.
  void writeJournal(const std::string& content, mode_t mode = 0600) const {
    // The explicit chmod makes the folder 0700 whatever the umask, so that a refusal comes from
    // what the case changed.
    fs::create_directories(journal().parent_path());
    ::chmod(journal().parent_path().c_str(), 0700);
    writeFile(journal(), content, mode);
  }
  void writeJournal(const base::Json& value, mode_t mode = 0600) const {
    writeJournal(value.dump(), mode);
  }

 private:
  tessel::testing::TemporaryFolder home_;
  config::AppPaths paths_;
};

// What loading the journal gives: the envelope, one of the reader's refusals (with its exact
// description), or a decoding error.
enum class Outcome { loads, refused, undecodable };

// The last two members matter for refused cases; loading and undecodable cases keep the defaults,
// and the test does not read them.
struct JournalCase {
  const char* name;
  std::function<void(const JournalFixture&)> arrange;
  Outcome outcome;
  std::optional<JournalError::Kind> refusal = std::nullopt;
  std::string description = "";
};

// Without this, GoogleTest would describe a parameter by its raw bytes.
void PrintTo(const JournalCase& c, std::ostream* out) { *out << c.name; }

// Arranges a journal that is validJournal() changed by `edit`.
std::function<void(const JournalFixture&)> edited(std::function<void(base::Json&)> edit) {
  // The edit is captured by value because the returned function runs long after this call. The
  // journal is built inside it, since the target path is known once the case has its fixture.
  return [edit](const JournalFixture& fixture) {
    base::Json journal = fixture.validJournal();
    edit(journal);
    fixture.writeJournal(journal);
  };
}

std::function<void(const JournalFixture&)> withIdentifier(std::string identifier) {
  return edited([identifier](base::Json& journal) { journal["transaction_id"] = identifier; });
}

// The valid journal padded with blanks to exactly `size` bytes.
std::function<void(const JournalFixture&)> paddedTo(std::size_t size) {
  // JSON allows blanks after the value, so padding changes the length and not the content. The
  // size must be no less than the unpadded text, because the subtraction is unsigned.
  return [size](const JournalFixture& fixture) {
    std::string text = fixture.validJournal().dump();
    text.append(size - text.size(), ' ');
    fixture.writeJournal(text);
  };
}

// These refusals share one description, so the kind and message do not tell which check refused; a
// case must differ from a good journal in the one point it is named for.
JournalCase unsafe(const char* name, std::function<void(const JournalFixture&)> arrange) {
  return {name, std::move(arrange), Outcome::refused, JournalError::Kind::unsafeJournal,
          std::string(kNotTrusted)};
}

JournalCase undecodable(const char* name, std::function<void(const JournalFixture&)> arrange) {
  return {name, std::move(arrange), Outcome::undecodable};
}

class JournalCaseTest : public ::testing::TestWithParam<JournalCase> {
 protected:
  JournalFixture fixture_;
};

TEST_P(JournalCaseTest, LoadAndInspectAgree) {
  const JournalCase& c = GetParam();
  c.arrange(fixture_);
  platform::CapturingSystemLog log;
  Inspection inspection = DesktopUpdateTransactionRecovery::inspect(fixture_.paths(), log);

  switch (c.outcome) {
    case Outcome::loads: {
      DesktopUpdateTransactionEnvelope envelope =
          DesktopUpdateTransactionRecovery::loadTransaction(fixture_.paths());
      EXPECT_EQ(inspection.kind, Inspection::Kind::nonTerminal);
      // An empty optional is unequal to the envelope, so this also checks that a transaction was
      // returned.
      EXPECT_EQ(inspection.transaction, envelope);
      EXPECT_TRUE(log.lines().empty());
      break;
    }
    case Outcome::refused: {
      try {
        DesktopUpdateTransactionRecovery::loadTransaction(fixture_.paths());
        ADD_FAILURE() << "loaded";
      } catch (const JournalError& error) {
        EXPECT_EQ(error.kind, c.refusal);
        EXPECT_EQ(error.what(), c.description);
      }
      EXPECT_EQ(inspection, (Inspection{Inspection::Kind::unreadable, std::nullopt}));
      EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kLogPrefix) + c.description});
      break;
    }
    case Outcome::undecodable: {
      EXPECT_THROW(DesktopUpdateTransactionRecovery::loadTransaction(fixture_.paths()),
                   JournalDecodingError);
      EXPECT_EQ(inspection, (Inspection{Inspection::Kind::unreadable, std::nullopt}));
      ASSERT_EQ(log.lines().size(), 1u);
      // Searching backwards from position 0 can match only at the start, so this tests for the
      // prefix; the decoder's own words are not fixed.
      EXPECT_EQ(log.lines()[0].rfind(kLogPrefix, 0), 0u) << log.lines()[0];
      break;
    }
  }
  // The reader never moves or removes what it found.
  if (fs::exists(fixture_.journal().parent_path())) {
    // symlink_status looks at the entry itself, so a link counts as present whatever has become of
    // its target.
    EXPECT_TRUE(fs::exists(fs::symlink_status(fixture_.journal())));
  }
}

// The cases show two layers. A missing source_arbiter_path or a member of the wrong type fails
// while decoding, whereas a missing or null product_namespace, or a missing target_app_path,
// decodes and is then refused as untrusted. The names become test names, so they must be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Edges, JournalCaseTest,
    ::testing::Values(
        JournalCase{"Valid", edited([](base::Json&) {}), Outcome::loads},
        unsafe("JournalIsALink",
               [](const JournalFixture& f) {
                 // The link's target is a valid journal with mode 0600, so the link is the one
                 // ground for refusal.
                 fs::path elsewhere = f.home() / "elsewhere.json";
                 writeFile(elsewhere, f.validJournal().dump(), 0600);
                 fs::create_directories(f.journal().parent_path());
                 fs::create_symlink(elsewhere, f.journal());
               }),
        unsafe("FolderOnThePathIsALink",
               [](const JournalFixture& f) {
                 // Here the file is a regular one with the right mode, and the link stands one
                 // level up, in place of its folder.
                 fs::path real = f.home() / "real-update";
                 fs::create_directories(real);
                 writeFile(real / "transaction.json", f.validJournal().dump(), 0600);
                 fs::create_directories(f.journal().parent_path().parent_path());
                 fs::create_directory_symlink(real, f.journal().parent_path());
               }),
        unsafe("Mode0644",
               [](const JournalFixture& f) { f.writeJournal(f.validJournal(), 0644); }),
        unsafe("Mode0400",
               [](const JournalFixture& f) { f.writeJournal(f.validJournal(), 0400); }),
        unsafe("FolderAtThePath",
               [](const JournalFixture& f) {
                 // A folder given the mode of a good journal, so its type is what gets it refused.
                 fs::create_directories(f.journal());
                 ::chmod(f.journal().c_str(), 0600);
               }),
        JournalCase{"ExactlyOneMiB", paddedTo(kOneMiB), Outcome::loads},
        unsafe("OneByteOverOneMiB", paddedTo(kOneMiB + 1)),
        JournalCase{"Schema2", edited([](base::Json& j) { j["schema_version"] = 2; }),
                    Outcome::refused, JournalError::Kind::unsupportedSchema,
                    "unsupported update transaction schema: 2"},
        JournalCase{"PlatformWindows", edited([](base::Json& j) { j["platform"] = "windows"; }),
                    Outcome::refused, JournalError::Kind::unsupportedPlatform,
                    "unsupported update transaction platform: windows"},
        JournalCase{"BlankIdentifier", withIdentifier(" \t\n "), Outcome::refused,
                    JournalError::Kind::missingTransactionID, "update transaction id is missing"},
        unsafe("UpperCaseIdentifier", withIdentifier("0123456789ABCDEF0123456789ABCDEF")),
        unsafe("Identifier31Digits", withIdentifier("0123456789abcdef0123456789abcde")),
        unsafe("Identifier33Digits", withIdentifier("0123456789abcdef0123456789abcdef0")),
        unsafe("PaddedIdentifier", withIdentifier(" 0123456789abcdef0123456789abcdef")),
        unsafe("IdentifierWithTrailingLineBreak",
               withIdentifier("0123456789abcdef0123456789abcdef\n")),
        undecodable("MacOSWithoutSourceArbiterPath",
                    edited([](base::Json& j) { j["macos"].erase("source_arbiter_path"); })),
        undecodable("StateOutsideTheTable",
                    edited([](base::Json& j) { j["state"] = "committing"; })),
        undecodable("MissingTransactionIdentifier",
                    edited([](base::Json& j) { j.erase("transaction_id"); })),
        undecodable("SchemaAsText", edited([](base::Json& j) { j["schema_version"] = "1"; })),
        undecodable("OptionalMemberOfTheWrongType",
                    edited([](base::Json& j) { j["macos"]["target_commit"] = 7; })),
        undecodable("MacOSNotAnObject", edited([](base::Json& j) { j["macos"] = "darwin"; })),
        undecodable("NotJSON",
                    [](const JournalFixture& f) { f.writeJournal(std::string("{\"schema")); }),
        undecodable("NotAnObject",
                    [](const JournalFixture& f) { f.writeJournal(std::string("[1]")); }),
        unsafe("NoMacOS", edited([](base::Json& j) { j.erase("macos"); })),
        unsafe("NullMacOS", edited([](base::Json& j) { j["macos"] = nullptr; })),
        unsafe("NoProductNamespace",
               edited([](base::Json& j) { j["macos"].erase("product_namespace"); })),
        unsafe("NullProductNamespace",
               edited([](base::Json& j) { j["macos"]["product_namespace"] = nullptr; })),
        unsafe("OtherIdentitysNamespace",
               edited([](base::Json& j) { j["macos"]["product_namespace"] = "app.tessel"; })),
        unsafe("NoTargetAppPath",
               edited([](base::Json& j) { j["macos"].erase("target_app_path"); })),
        unsafe("OtherTargetAppPath",
               edited([](base::Json& j) {
                 // The bundle name is the same as the fixture's and the folder is not, so the
                 // whole path is compared.
                 j["macos"]["target_app_path"] = "/Applications/Tessel Test.app";
               })),
        JournalCase{"ExtraKeysAnywhere", edited([](base::Json& j) {
                      // Unknown keys are ignored at the top level, inside arrays and inside macos,
                      // unlike a known key with a wrong type, such as target_commit set to 7.
                      j["arbiter_pid"] = 42;
                      j["steps"] = base::Json::array({"swap", {{"nested", true}}});
                      j["macos"]["backup_app_path"] = "/tmp/backup.app";
                      j["macos"]["codesign"] = {{"team", nullptr}};
                    }),
                    Outcome::loads}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransactionJournalTest, NoFileIsAbsentButLoadingItIsUntrusted) {
  JournalFixture fixture;
  platform::CapturingSystemLog log;
  EXPECT_EQ(DesktopUpdateTransactionRecovery::inspect(fixture.paths(), log), Inspection{});
  EXPECT_TRUE(log.lines().empty());
  try {
    DesktopUpdateTransactionRecovery::loadTransaction(fixture.paths());
    FAIL() << "loaded a missing journal";
  } catch (const JournalError& error) {
    EXPECT_EQ(error.kind, JournalError::Kind::unsafeJournal);
  }
}

TEST(TransactionJournalTest, FileOfAnotherUserIsUntrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  JournalFixture fixture;
  fixture.writeJournal(fixture.validJournal());
  ASSERT_EQ(::chown(fixture.journal().c_str(), kOtherUser, kOtherUser), 0);
  // Mode and content are good and root can read the file, so the owner is what is refused.
  EXPECT_FALSE(DesktopUpdateTransactionRecovery::privateTransactionFile(fixture.journal()));
  platform::CapturingSystemLog log;
  EXPECT_EQ(DesktopUpdateTransactionRecovery::inspect(fixture.paths(), log).kind,
            Inspection::Kind::unreadable);
  EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kLogPrefix) +
                                                  std::string(kNotTrusted)});
}

TEST(TransactionJournalTest, DecodesEveryMemberOfThePlan) {
  JournalFixture fixture;
  base::Json journal = fixture.validJournal("committed");
  // The commits differ from each other so that swapped members would show.
  journal["macos"]["source_commit"] = "1111111111111111111111111111111111111111";
  journal["macos"]["target_commit"] = "2222222222222222222222222222222222222222";
  journal["macos"]["source_arbiter_sha256"] = std::string(64, 'a');
  journal["macos"]["trial_app_path"] = "/trial/Tessel Test.app";
  fixture.writeJournal(journal);

  // The values are matched by position, so this list follows the declaration order of the struct's
  // members; several neighbours are strings and would swap without a compile error.
  DesktopUpdateTransactionEnvelope expected{
      1, "0123456789abcdef0123456789abcdef", "darwin", DesktopUpdateTransactionState::committed,
      DesktopUpdateMacOSPlan{"/arbiters/kestrel-arbiter", "app.tessel.test",
                             "1111111111111111111111111111111111111111",
                             "2222222222222222222222222222222222222222", std::string(64, 'a'),
                             fixture.paths().appBundle.string(), "/trial/Tessel Test.app"}};
  EXPECT_EQ(DesktopUpdateTransactionRecovery::loadTransaction(fixture.paths()), expected);

  // Null optional members read as absent.
  journal["macos"]["trial_app_path"] = nullptr;
  journal["macos"]["source_commit"] = nullptr;
  expected.macOS->trialAppPath.reset();
  expected.macOS->sourceCommit.reset();
  EXPECT_EQ(decodeTransactionEnvelope(journal.dump()), expected);
}

TEST(TransactionJournalTest, StatesClassifyAsTheTableSays) {
  struct Row {
    std::string_view raw;
    DesktopUpdateTransactionState state;
    Inspection::Kind kind;
    bool cleanup;
  };
  using S = DesktopUpdateTransactionState;
  using K = Inspection::Kind;
  // Cleanup does not follow from being terminal: failed is terminal, yet its cleanup is false.
  const std::vector<Row> rows = {
      {"staged", S::staged, K::nonTerminal, false},
      {"trial", S::trial, K::nonTerminal, false},
      {"rolling_back", S::rollingBack, K::nonTerminal, false},
      {"committed", S::committed, K::terminal, true},
      {"rolled_back", S::rolledBack, K::terminal, true},
      {"failed", S::failed, K::terminal, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    JournalFixture fixture;
    fixture.writeJournal(fixture.validJournal(row.raw));
    platform::CapturingSystemLog log;
    Inspection inspection = DesktopUpdateTransactionRecovery::inspect(fixture.paths(), log);
    EXPECT_EQ(inspection.kind, row.kind);
    ASSERT_TRUE(inspection.transaction.has_value());
    EXPECT_EQ(inspection.transaction->state, row.state);
    EXPECT_EQ(allowsAutomaticCleanup(row.state), row.cleanup);
    EXPECT_EQ(isTerminal(row.state), row.kind == K::terminal);
    EXPECT_EQ(transactionStateFromRawValue(row.raw), row.state);
    EXPECT_EQ(rawValue(row.state), row.raw);
  }
  // Raw values match exactly: a capital letter or the enumerator's spelling is not accepted.
  EXPECT_EQ(transactionStateFromRawValue("Committed"), std::nullopt);
  EXPECT_EQ(transactionStateFromRawValue("rolledBack"), std::nullopt);
}

TEST(TransactionJournalTest, BundlePathWithATrailingSeparatorStillMatches) {
  JournalFixture fixture;
  fixture.writeJournal(fixture.validJournal());
  config::AppPaths paths = fixture.paths();
  // A trailing separator adds an empty last element to a filesystem path, so plain equality with
  // the journal's path would fail.
  paths.appBundle = paths.appBundle.string() + "/";
  EXPECT_NO_THROW(DesktopUpdateTransactionRecovery::loadTransaction(paths));
}

}  // namespace
}  // namespace tessel::update
