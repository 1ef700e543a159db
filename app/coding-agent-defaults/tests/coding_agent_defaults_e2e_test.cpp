/*
 * Runs preference reading and default seeding on actual files and a live service controller, with
 * a recording double in place of the update client's freeze. The fixture takes its paths and
 * environment from LiveServiceWorld, and seed() passes the double to the code under test. Tests
 * compare the configuration text, the service-state record and the freeze calls before and after.
 * Between them they cover a missing, refused or already set up file, a busy Core, a failed write
 * and a full seeding with a restart.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/coding-agent-defaults/coding_agent_defaults.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/private_files.h"
#include "config/service/managed_environment.h"
#include "config/validation_error.h"
#include "standins/testing/live_service_world.h"
#include "update/update_error.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

// Differs from the pending record used in the failed write case, so a restore that left this text
// behind would be noticed.
constexpr const char* kFrozenRecord = R"({"schema_version": 1, "update_locked": true})";

// Stands for the update client's freeze: records each call and, like the real one, leaves the
// locked record in update-services.json, or refuses as a busy Core does.
class RecordingFreeze : public RuntimeFreeze {
 public:
  explicit RecordingFreeze(fs::path stateFile) : stateFile_(std::move(stateFile)) {}

  void freezeIdleRuntime(services::ServiceController&, bool reusePendingJournal) override {
    // Recorded before the refusal, so a busy freeze still counts as one call.
    calls.push_back(reusePendingJournal);
    if (busy) throw update::TesselUpdateError(update::TesselUpdateError::Kind::busy);
    // Overwrites any record that was there; its old bytes survive only if the seeding code read
    // them before the freeze.
    writeFile(stateFile_, kFrozenRecord, 0600);
  }

  bool busy = false;
  // The reusePendingJournal flag of each call.
  std::vector<bool> calls;

 private:
  fs::path stateFile_;
};

// The statics on a test bundle of their own, under its own tessel-launchd, with the stand-in
// Core configured by kestrel.env in the private folder.
class CodingAgentDefaultsTest : public ::testing::Test,
                                protected standins::testing::LiveServiceWorld {
 protected:
  // Asks for the Core's pid once more, because seeding may have restarted it under one that no
  // test has noted. The members and the world are still alive while this body runs.
  ~CodingAgentDefaultsTest() override {
    if (auto pid = environment_.printedPid(controller_->coreLabel())) environment_.notePid(*pid);
  }

  std::string configuration() const { return readFile(paths_.configurationFile()); }
  void setConfiguration(const std::string& text) {
    // The mode matters: the private read refuses a file that is open to others.
    writeFile(paths_.configurationFile(), text, 0600);
  }
  // Without the coding-agent helper the default profiles run, the configuration controller
  // refuses them: the write of the defaults fails.
  void removeHelper() { fs::remove(paths_.codingAgentHelperExecutable()); }
  // The freeze is the fixture's own, so its list of calls adds up over one test.
  void seed() { initializeCodingAgentDefaults(paths_, livePlatform(), freeze_); }

  fs::path stateFile() const { return paths_.updateServiceStateFile(); }

  // Initialised after the LiveServiceWorld base is built, so paths_ and livePlatform() can be used
  // here.
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
  RecordingFreeze freeze_{paths_.updateServiceStateFile()};
};

TEST_F(CodingAgentDefaultsTest, PreferencesAreNoneWithoutTheFile) {
  fs::remove(paths_.configurationFile());
  EXPECT_EQ(codingAgentPreferences(paths_), std::nullopt);
}

TEST_F(CodingAgentDefaultsTest, PreferencesReadTheFileOnlyWhenItIsPrivateUtf8) {
  std::optional<coding_agents::TesselCodingAgentPreferences> read = codingAgentPreferences(paths_);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->codexEnabled());
  EXPECT_EQ(read->helper(), paths_.codingAgentHelperExecutable().string());

  ::chmod(paths_.configurationFile().c_str(), 0644);
  // Mode 0644 lets group and others read the file, which is enough for the refusal.
  EXPECT_THROW(codingAgentPreferences(paths_), config::TesselPrivateFileError);

  fs::remove(paths_.configurationFile());
  // The pipe is owner-only, so it is its type and not its mode that gets refused.
  ASSERT_EQ(::mkfifo(paths_.configurationFile().c_str(), 0600), 0);
  // A named pipe without a writer is refused at once instead of blocking the read.
  EXPECT_THROW(codingAgentPreferences(paths_), config::TesselPrivateFileError);

  fs::remove(paths_.configurationFile());
  // In UTF-8 the byte C3 must be followed by one from 80 to BF. Here 28 follows, a plain "(", so
  // the text is invalid.
  setConfiguration("KESTREL_PORT=\xC3\x28\n");
  // EXPECT_THROW would check only the type; the catch lets the message be compared as well.
  try {
    codingAgentPreferences(paths_);
    ADD_FAILURE() << "no error";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, config::kKestrelConfigurationNotUtf8);
  }
}

TEST_F(CodingAgentDefaultsTest, SeedingWithoutTheFileDoesNothing) {
  fs::remove(paths_.configurationFile());
  seed();
  // An empty list shows that seeding returned before it reached the runtime.
  EXPECT_TRUE(freeze_.calls.empty());
  EXPECT_FALSE(fs::exists(paths_.configurationFile()));
}

TEST_F(CodingAgentDefaultsTest, SeedingAFileWithACodingAgentKeyWritesAndFreezesNothing) {
  // This is not one of the three keys that seeding writes, so the test shows that the prefix alone
  // decides.
  setConfiguration(configuration() + "KESTREL_ACP_ALLOWED_ROOTS=/tmp\n");
  std::string before = configuration();
  seed();
  EXPECT_TRUE(freeze_.calls.empty());
  EXPECT_EQ(configuration(), before);
}

TEST_F(CodingAgentDefaultsTest, SeedingWhileTheCoreIsBusyThrowsAndTouchesNothing) {
  freeze_.busy = true;
  std::string before = configuration();
  EXPECT_THROW(seed(), update::TesselUpdateError);
  // The single true is the reusePendingJournal flag that seeding passes.
  EXPECT_EQ(freeze_.calls, std::vector<bool>{true});
  EXPECT_EQ(configuration(), before);
  // The double refuses before it writes its record, and seeding must not leave one of its own.
  EXPECT_FALSE(fs::exists(stateFile()));
}

// With no record before, the file must be gone after the failure; with one, its text must come
// back byte for byte.
struct FailedWriteCase {
  const char* name;
  std::optional<std::string> recordBefore;
};

class SeedingWriteFailsTest : public CodingAgentDefaultsTest,
                              public ::testing::WithParamInterface<FailedWriteCase> {};

TEST_P(SeedingWriteFailsTest, EndsTheFreezeAsTheRecordWasBefore) {
  const std::optional<std::string>& record = GetParam().recordBefore;
  if (record) writeFile(stateFile(), *record, 0600);
  // The freeze still succeeds and only the write after it fails, which is the path where the
  // record must be restored before the error is passed on.
  removeHelper();
  std::string before = configuration();

  // The controller's own error has to arrive here, not one from the restore.
  EXPECT_THROW(seed(), config::ValidationError);
  EXPECT_EQ(freeze_.calls, std::vector<bool>{true});
  EXPECT_EQ(configuration(), before);
  if (record) {
    EXPECT_EQ(readFile(stateFile()), *record);
    EXPECT_EQ(modeOf(stateFile()), 0600u);
  } else {
    EXPECT_FALSE(fs::exists(stateFile()));
  }
}

// GoogleTest accepts only letters, digits and underscores in these suffixes, so the names have no
// spaces. The pending record is unlocked and ends in a newline, so neither the frozen text nor a
// lost last byte would pass.
INSTANTIATE_TEST_SUITE_P(
    Records, SeedingWriteFailsTest,
    ::testing::Values(FailedWriteCase{"noRecord", std::nullopt},
                      FailedWriteCase{
                          "pendingRecord",
                          std::string("{\"schema_version\": 1, \"update_locked\": false}\n")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CodingAgentDefaultsTest, SeedingWritesTheThreeKeysKeepsEveryOtherLineAndRestartsTheCore) {
  // The bundle's coding-agent helper is what the default profiles run.
  ASSERT_TRUE(fs::exists(paths_.codingAgentHelperExecutable()));
  // A comment, an `export` prefix and quotes would be lost if the file were rebuilt from its
  // parsed values, so they show whether the old lines are kept as text.
  setConfiguration("# kept comment\n" + configuration() + "export KESTREL_LOG_LEVEL='debug'\n");
  std::string before = configuration();
  // The Core must be running before seeding, as its pid is what the restart is measured against.
  ASSERT_TRUE(controller_->start().coreReady);
  std::optional<pid_t> coreBefore = environment_.printedPid(controller_->coreLabel());
  ASSERT_TRUE(coreBefore);
  environment_.notePid(*coreBefore);

  seed();

  EXPECT_EQ(freeze_.calls, std::vector<bool>{true});
  // There was no record before, so ending the freeze means removing the file.
  EXPECT_FALSE(fs::exists(stateFile()));
  std::string after = configuration();
  // The old text must be an untouched prefix, which also lets the part behind it be cut off by
  // length below.
  ASSERT_TRUE(after.starts_with(before)) << after;
  // Only the text after the old content is parsed, so the set holds just the coding-agent keys
  // that seeding added.
  std::set<std::string> codingAgentKeys;
  for (const auto& [key, value] :
       config::ManagedEnvironment::parseValues(after.substr(before.size()))) {
    if (key.starts_with("KESTREL_ACP_")) codingAgentKeys.insert(key);
  }
  EXPECT_EQ(codingAgentKeys,
            (std::set<std::string>{"KESTREL_ACP_DEFAULT_PROFILE", "KESTREL_ACP_ENABLED",
                                   "KESTREL_ACP_PROFILES_JSON"}))
      << after;
  // Reads the result back through codingAgentPreferences, which shows that the written profiles
  // can also be parsed again.
  std::optional<coding_agents::TesselCodingAgentPreferences> seeded =
      codingAgentPreferences(paths_);
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->defaultProfile(), "codex");
  EXPECT_TRUE(seeded->codexEnabled());
  EXPECT_TRUE(seeded->claudeEnabled());
  EXPECT_EQ(modeOf(paths_.configurationFile()), 0600u);
  // A restart shows as a different pid. The check polls for up to ten seconds, since for a while
  // there may be no pid or still the old one; each pid seen is noted.
  EXPECT_TRUE(environment_.waitUntil(
      [&] {
        std::optional<pid_t> core = environment_.printedPid(controller_->coreLabel());
        if (core) environment_.notePid(*core);
        return core && *core != *coreBefore;
      },
      10s));
}

}  // namespace
}  // namespace tessel::app
