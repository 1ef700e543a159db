/*
 * Runs the configuration controller against real files in a temporary folder, with recording
 * services around it. A change is expected to read the file inside a transaction, ask whether the
 * Core is loaded, write on the background queue and restart the Core only if it was loaded. If
 * that restart fails, the previous bytes are written back and the Core is started once more. The
 * tests compare the order of events, the bytes on disk and the message that reaches the caller,
 * and stage failures by scripting start outcomes or numbering the writes that fail.
 */
#include "config/service/service_configuration_controller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "coding-agents/testing/table_adapter_resolver.h"
#include "config/format.h"
#include "config/messages.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/service/tests/recording_configuration_services.h"
#include "config/testing/test_runtime_context.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;
using coding_agents::ACPAgentPreset;
using coding_agents::ACPProfileConfiguration;
using coding_agents::testing::TableAdapterResolver;
using testing::RecordingConfigurationServices;
using Events = std::vector<std::string>;

// The event launchdLoaded records. It holds the full label, so asking about another agent would
// break the event comparisons.
const std::string kLabelQuery = "launchd app.tessel.test.core-v2";
// Handed out by the fixture's browser detection. It must not turn up in the stored file, where the
// executable path stays empty.
const std::string kChrome = "/Applications/Google Chrome.app/Contents/MacOS/Google Chrome";

// The events of one write on the background queue.
const Events kBackgroundWrite = {"background begin", "write", "background end"};

// Joins the parts into one flat list, so an expected log can be written with kBackgroundWrite,
// itself three events, set between single ones.
Events concat(std::initializer_list<Events> parts) {
  Events all;
  for (const Events& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Sets just these three fields; the others keep their defaults.
ACPProfileConfiguration profile(std::string id, ACPAgentPreset kind, bool enabled) {
  ACPProfileConfiguration result;
  result.id = std::move(id);
  result.kind = kind;
  result.enabled = enabled;
  return result;
}

// Wraps the error for scriptStarts, which rethrows it from the matching start.
std::exception_ptr coreError(const std::string& text) {
  return std::make_exception_ptr(ValidationError(text));
}

std::string expectedMessage(std::string_view key, const std::string& argument) {
  return formatMessage(key, {argument});
}

class ServiceConfigurationControllerTest : public ::testing::Test {
 protected:
  ServiceConfigurationControllerTest()
      : paths_{folder_.path() / "home", folder_.path() / "home/Applications/Tessel Test.app",
               DesktopProductIdentity::test()},
        services_(std::make_shared<RecordingConfigurationServices>(paths_)) {
    resolver_->setAvailable(ACPAgentPreset::codex, "/usr/local/bin/codex-acp");
    resolver_->setAvailable(ACPAgentPreset::claude, "/usr/local/bin/claude-agent-acp");
  }

  fs::path file() const { return paths_.configurationFile(); }

  // The mode is set by chmod after the write, so neither the umask nor the mode of an earlier file
  // at this path matters. The default is 0600 because the guarded read refuses a file with bits
  // for group or others.
  void writeStored(const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(::chmod(file().c_str(), mode), 0);
  }

  // Reads the raw bytes without the guarded read, so a file the controller refuses can still be
  // compared. A missing file comes out as an empty string, just like an empty one.
  std::string stored() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The controller under test. Its file access is the live guarded read and atomic write,
  // recorded, checked to happen inside a transaction, and failing where a test stages it.
  ServiceConfigurationController controller() {
    // The wrappers capture this fixture, so a controller must not outlive the test that made it.
    // The expectations inside them only record a failure; the access itself still goes ahead.
    PrivateConfigurationFileAccess live = PrivateConfigurationFileAccess::live();
    PrivateConfigurationFileAccess recorded{
        [this, live](const fs::path& path) {
          services_->record("read");
          EXPECT_TRUE(services_->insideTransaction()) << "read outside a transaction";
          return live.read(path);
        },
        [this, live](const std::string& data, const fs::path& target) {
          services_->record("write");
          EXPECT_TRUE(services_->insideTransaction()) << "write outside a transaction";
          EXPECT_EQ(target, file());
          // Counts attempts, failed ones included, across all controllers made in one test. The
          // event is logged before the throw and the live write comes after it, so a staged
          // failure shows in the log but leaves the file as it was.
          if (writeFailures_.contains(++writes_)) throw std::runtime_error("disk full");
          live.write(data, target);
        }};
    return ServiceConfigurationController(
        services_, resolver_, paths_.home, {{"PATH", "/usr/bin"}},
        [this]() -> std::optional<fs::path> {
          // The flag is looked up when the controller asks, not when it is built.
          if (browserInstalled_) return fs::path(kChrome);
          return std::nullopt;
        },
        recorded);
  }

  // Runs `change` and returns the English message it fails with; fails the test if it passes.
  template <typename Change>
  std::string failure(Change change) {
    // Catches only what derives from std::exception. Anything else the controller let through
    // would fail the test, which matters where a start throws a plain number.
    try {
      change();
    } catch (const std::exception& error) {
      return error.what();
    }
    ADD_FAILURE() << "the change succeeded";
    return "";
  }

  // Builds the three keys that make up a complete coding-agent change; the refusal cases below
  // show that one key more or one fewer is rejected.
  static std::map<std::string, std::string> codingAgentUpdates(
      const std::vector<ACPProfileConfiguration>& profiles, std::string defaultProfile,
      bool enabled = true) {
    return {{"KESTREL_ACP_ENABLED", enabled ? "true" : "false"},
            {"KESTREL_ACP_PROFILES_JSON",
             coding_agents::ACPDesktopConfiguration::encodeProfiles(profiles)},
            {"KESTREL_ACP_DEFAULT_PROFILE", std::move(defaultProfile)}};
  }

  testing::TestRuntimeContext runtime_;
  // Must stay above paths_, and paths_ above services_: members are initialised in the order they
  // are declared, and the constructor builds each of these from the one before it.
  tessel::testing::TemporaryFolder folder_;
  AppPaths paths_;
  std::shared_ptr<RecordingConfigurationServices> services_;
  std::shared_ptr<TableAdapterResolver> resolver_ = std::make_shared<TableAdapterResolver>();
  bool browserInstalled_ = false;
  // Which writes (counting from 1) fail.
  std::set<int> writeFailures_;
  int writes_ = 0;
};

// Mixes a comment, plain and quoted values, two of the browser keys, an empty line and a key
// without the KESTREL prefix, so the tests can see that a rewrite keeps what it does not own byte
// for byte.
const std::string kBrowserFile =
    "# Written by the installer\n"
    "KESTREL_PORT=8765\n"
    "KESTREL_AUTH_TOKEN='access key'\n"
    "KESTREL_MCP_APPS_MODE=compact\n"
    "KESTREL_BROWSER_ENABLED=true\n"
    "KESTREL_BROWSER_CDP_URL=http://127.0.0.1:9222\n"
    "\n"
    "TUNNEL_NOTE=kept\n";

TEST_F(ServiceConfigurationControllerTest, CoreNotLoadedWritesWithoutStarting) {
  // The recorder reports the Core as not loaded by default, so no start event may follow the
  // write.
  writeStored(kBrowserFile);
  controller().applyOwnedBrowserAutomation(false);

  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"transaction end"}}));
  // The CDP line is rewritten in its place; the keys no line held are appended in order, after
  // the empty line that the final line break leaves.
  EXPECT_EQ(stored(),
            "# Written by the installer\n"
            "KESTREL_PORT=8765\n"
            "KESTREL_AUTH_TOKEN='access key'\n"
            "KESTREL_MCP_APPS_MODE=compact\n"
            "KESTREL_BROWSER_ENABLED='false'\n"
            "KESTREL_BROWSER_CDP_URL=''\n"
            "\n"
            "TUNNEL_NOTE=kept\n"
            "\n"
            "KESTREL_BROWSER_EXECUTABLE_PATH=''\n"
            "KESTREL_BROWSER_REUSE_EXISTING_CDP='false'\n");
  // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so the check
  // covers those as well as the permissions.
  struct stat status;
  ASSERT_EQ(::stat(file().c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
}

TEST_F(ServiceConfigurationControllerTest, CoreLoadedIsQueriedBeforeTheWriteAndRestartedOnce) {
  // Only the port is stored, so all five keys of the change are appended, in key order. With no
  // mode in the file, turning the browser on also writes 'full'; the test above shows that turning
  // it off keeps a stored compact.
  writeStored("KESTREL_PORT=8765\n");
  services_->setCoreLoaded(true);
  browserInstalled_ = true;
  controller().applyOwnedBrowserAutomation(true);

  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"start force=true", "transaction end"}}));
  // The detected path itself is never written.
  EXPECT_EQ(stored(),
            "KESTREL_PORT=8765\n"
            "\n"
            "KESTREL_BROWSER_CDP_URL=''\n"
            "KESTREL_BROWSER_ENABLED='true'\n"
            "KESTREL_BROWSER_EXECUTABLE_PATH=''\n"
            "KESTREL_BROWSER_REUSE_EXISTING_CDP='false'\n"
            "KESTREL_MCP_APPS_MODE='full'\n");
}

TEST_F(ServiceConfigurationControllerTest, FailedStartRestoresThePreviousBytes) {
  writeStored(kBrowserFile);
  services_->setCoreLoaded(true);
  // The first start throws A and the second succeeds. The caller still gets an error, since its
  // change did not take effect, and A is the reason it names. The write that restores and the
  // second start belong to the same transaction.
  services_->scriptStarts({coreError("Core start A"), nullptr});

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
            expectedMessage(kRestoredPreviousConfiguration, "Core start A"));
  EXPECT_EQ(stored(), kBrowserFile);
  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"start force=true"}, kBackgroundWrite,
                    {"start force=true", "transaction end"}}));
}

TEST_F(ServiceConfigurationControllerTest, SecondFailedStartReportsItsError) {
  writeStored(kBrowserFile);
  services_->setCoreLoaded(true);
  // The restoring write succeeds and the start after it fails with C. The message names C, the
  // later error, and the old bytes are already back on disk by then.
  services_->scriptStarts({coreError("Core start A"), coreError("Core start C")});

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
            expectedMessage(kRestoringPreviousConfigurationFailed, "Core start C"));
  EXPECT_EQ(stored(), kBrowserFile);
}

TEST_F(ServiceConfigurationControllerTest, FailedRestoreReportsItsErrorAndDoesNotStartAgain) {
  writeStored(kBrowserFile);
  services_->setCoreLoaded(true);
  // One scripted outcome is enough, as a start beyond the script would succeed unnoticed; it is
  // the event list that proves there was no second start.
  services_->scriptStarts({coreError("Core start A")});
  // Write 1 stores the change and write 2 is the attempt to restore. The second still logs its
  // three background events, because the write is recorded before it fails.
  writeFailures_ = {2};

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
            expectedMessage(kRestoringPreviousConfigurationFailed, "disk full"));
  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"start force=true"}, kBackgroundWrite, {"transaction end"}}));
  // The new bytes stay, as the message says.
  EXPECT_NE(stored(), kBrowserFile);
}

TEST_F(ServiceConfigurationControllerTest, StartFailureWithoutADescriptionReadsAsUnknownError) {
  writeStored(kBrowserFile);
  services_->setCoreLoaded(true);
  // A thrown int carries no what(), so the controller has to put its own text in the message. The
  // null lets the second start succeed, which selects the "restored" message.
  services_->scriptStarts({std::make_exception_ptr(7), nullptr});

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
            expectedMessage(kRestoredPreviousConfiguration, std::string(kUnknownError)));
}

TEST_F(ServiceConfigurationControllerTest, OversizedFileIsRefusedWithItsPathAndKept) {
  // One byte over the limit. The bytes are plain ASCII, so an encoding check has nothing to object
  // to.
  std::string oversized(kMaximumConfigurationFileSize + 1, '#');
  writeStored(oversized);

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
            expectedMessage(kConfigurationFileTooLarge, file().string()));
  EXPECT_EQ(stored(), oversized);
}

TEST_F(ServiceConfigurationControllerTest, FailedWriteLeavesTheCoreAlone) {
  writeStored(kBrowserFile);
  services_->setCoreLoaded(true);
  // The very first write fails, so nothing has changed on disk and there is nothing to restore.
  // The error arrives as it was thrown, without the restore wording, and the loaded Core is not
  // restarted.
  writeFailures_ = {1};

  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }), "disk full");
  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"transaction end"}}));
  EXPECT_EQ(stored(), kBrowserFile);
}

TEST_F(ServiceConfigurationControllerTest, BrowserOnWithoutABrowserWritesNothing) {
  writeStored(kBrowserFile);
  // browserInstalled_ is still false. The empty event list shows that the refusal comes before a
  // transaction is even opened.
  EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(true); }),
            std::string(kNoSupportedBrowserDetected));
  EXPECT_EQ(stored(), kBrowserFile);
  EXPECT_TRUE(services_->events().empty());
}

TEST_F(ServiceConfigurationControllerTest, RefusedOrUndecodableFileIsNotRewritten) {
  struct Case {
    const char* name;
    std::string bytes;
    mode_t mode;
    std::string_view message;
  };
  // In each case one thing is wrong: the first has good bytes with a mode open to others, the
  // second a good mode with bad bytes. There 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot
  // continue it.
  const Case cases[] = {
      {"TooOpen", kBrowserFile, 0644, kKestrelConfigurationPermissionsTooBroad},
      {"InvalidUtf8", "KESTREL_HOST=\xC3\x28\n", 0600, kKestrelConfigurationNotUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeStored(c.bytes, c.mode);
    EXPECT_EQ(failure([&] { controller().applyOwnedBrowserAutomation(false); }),
              std::string(c.message));
    EXPECT_EQ(stored(), c.bytes);
  }
}

TEST_F(ServiceConfigurationControllerTest, CodingAgentChangeIsValidatedAndWritten) {
  // KESTREL_ACP_AGENT is a legacy key. It is missing from the map expected below, so the change
  // must drop it while the port and the mode stay.
  writeStored("KESTREL_PORT=8765\nKESTREL_MCP_APPS_MODE=full\nKESTREL_ACP_AGENT=codex\n");
  std::vector<ACPProfileConfiguration> profiles = {
      profile("codex", ACPAgentPreset::codex, true),
      profile("claude", ACPAgentPreset::claude, false)};
  std::map<std::string, std::string> updates = codingAgentUpdates(profiles, "codex");
  controller().applyOwnedCodingAgents(updates);

  EXPECT_EQ(services_->events(),
            concat({{"transaction begin", "read", kLabelQuery}, kBackgroundWrite,
                    {"transaction end"}}));
  EXPECT_EQ(ManagedEnvironment::parseValues(stored()),
            (std::map<std::string, std::string>{{"KESTREL_PORT", "8765"},
                                                {"KESTREL_MCP_APPS_MODE", "full"},
                                                {"KESTREL_ACP_ENABLED", "true"},
                                                {"KESTREL_ACP_PROFILES_JSON",
                                                 updates["KESTREL_ACP_PROFILES_JSON"]},
                                                {"KESTREL_ACP_DEFAULT_PROFILE", "codex"}}));
  // Only the enabled profile's adapter was resolved, with the controller's home and environment.
  ASSERT_EQ(resolver_->calls().size(), 1u);
  EXPECT_EQ(resolver_->calls()[0].preset, ACPAgentPreset::codex);
  EXPECT_EQ(resolver_->calls()[0].home, paths_.home);
}

TEST_F(ServiceConfigurationControllerTest, CodingAgentChangeRefusals) {
  std::vector<ACPProfileConfiguration> codex = {
      profile("codex", ACPAgentPreset::codex, true)};
  const std::string unreadable(kUnableToReadCodingAgentConfiguration);
  // One set gains a key and the other loses one; both must be refused, although the rest of the
  // updates is the same as in a valid change.
  auto withExtraKey = codingAgentUpdates(codex, "codex");
  withExtraKey["KESTREL_PORT"] = "9000";
  auto withoutDefault = codingAgentUpdates(codex, "codex");
  withoutDefault.erase("KESTREL_ACP_DEFAULT_PROFILE");

  struct Case {
    const char* name;
    std::optional<std::string> stored;  // none: no file at all
    std::map<std::string, std::string> updates;
    std::string message;
  };
  // A file that is absent, not UTF-8 or holds a port that is no number gives the general "unable
  // to read" text. Values that can be read but break a rule, such as port 80 or the log level
  // verbose, give the message of that rule. The last case has an empty file, so its refusal comes
  // from the updates: claude is the default but is disabled.
  const Case cases[] = {
      {"OtherKey", "KESTREL_PORT=8765\n", withExtraKey, unreadable},
      {"MissingKey", "KESTREL_PORT=8765\n", withoutDefault, unreadable},
      {"InvalidStoredPort", "KESTREL_PORT=abc\n", codingAgentUpdates(codex, "codex"), unreadable},
      {"StoredNotUtf8", "KESTREL_HOST=\xFF\n", codingAgentUpdates(codex, "codex"), unreadable},
      {"NoFile", std::nullopt, codingAgentUpdates(codex, "codex"), unreadable},
      {"StoredLogLevelVerbose", "KESTREL_LOG_LEVEL=verbose\n", codingAgentUpdates(codex, "codex"),
       std::string(kLogLevelInvalid)},
      {"StoredPortBelow1024", "KESTREL_PORT=80\n", codingAgentUpdates(codex, "codex"),
       std::string(kServicePortOutOfRange)},
      {"NewDefaultDisabled", "",
       codingAgentUpdates({profile("codex", ACPAgentPreset::codex, true),
                           profile("claude", ACPAgentPreset::claude, false)},
                          "claude"),
       std::string(kDefaultCodingAgentProfileNotEnabled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case, without which NoFile would find one. Removing a path
    // that does not exist is not an error.
    fs::remove(file());
    if (c.stored) writeStored(*c.stored);
    EXPECT_EQ(failure([&] { controller().applyOwnedCodingAgents(c.updates); }), c.message);
    // Without a stored file there is nothing to compare, and stored() would return an empty string
    // for it.
    if (c.stored) {
      EXPECT_EQ(stored(), *c.stored);
    }
  }
  // All cases share the fixture's recorder, so this one pass covers every write attempted in the
  // loop.
  for (const std::string& event : services_->events()) EXPECT_NE(event, "write");
}

TEST_F(ServiceConfigurationControllerTest, CodingAgentChangeKeepsTheLegacyMode) {
  // The legacy switch set to false has to become the mode "off". If it were merely dropped, the
  // file would no longer say that the apps are off.
  writeStored("KESTREL_MCP_APPS_ENABLED=false\n");
  controller().applyOwnedCodingAgents(
      codingAgentUpdates({profile("codex", ACPAgentPreset::codex, true)}, "codex",
                         false));
  std::map<std::string, std::string> values = ManagedEnvironment::parseValues(stored());
  EXPECT_FALSE(values.contains("KESTREL_MCP_APPS_ENABLED"));
  EXPECT_EQ(values["KESTREL_MCP_APPS_MODE"], "off");
  // Loads the file again as the program would, so the check covers what it means and not only its
  // text.
  EXPECT_EQ(ServiceConfiguration::load(file())->mcpAppsMode, MCPAppsMode::off);
}

TEST_F(ServiceConfigurationControllerTest, BrowserToggleKeepsWhatTheLegacyKeysSaid) {
  // Everything here is in the older single-agent form. In the arguments, '\'' closes the quoted
  // text, adds an escaped quote and opens it again, so the second argument is read as it's.
  writeStored(
      "KESTREL_MCP_APPS_ENABLED=false\n"
      "KESTREL_ACP_ENABLED=true\n"
      "KESTREL_ACP_AGENT=claude\n"
      "KESTREL_ACP_COMMAND=/opt/claude-agent-acp\n"
      "KESTREL_ACP_ARGS_JSON='[\"--model\",\"it'\\''s\"]'\n"
      "KESTREL_ACP_ENV_FROM_ENV_JSON='{\"ANTHROPIC_API_KEY\":\"CLAUDE_KEY\"}'\n"
      "KESTREL_ACP_DEFAULT_PROFILE=codex\n"
      "KESTREL_ORRIN_TOKEN=relay\n");
  // Loaded before any change, as the reference for the comparison at the end.
  std::optional<ServiceConfiguration> before = ServiceConfiguration::load(file());
  ASSERT_TRUE(before);
  ASSERT_EQ(before->mcpAppsMode, MCPAppsMode::off);
  // The stored default profile says codex, but the legacy agent is claude and decides the result.
  // A rewrite that copied the stored default would therefore change the meaning.
  ASSERT_EQ(before->acpDefaultProfile, "claude");
  ASSERT_EQ(before->acpProfiles.at(0).args, (std::vector<std::string>{"--model", "it's"}));

  browserInstalled_ = true;
  // Both directions run, so the file is rewritten twice, the second time from the controller's own
  // output. Ending on off matches the start, where no browser key was stored.
  controller().applyOwnedBrowserAutomation(true);
  controller().applyOwnedBrowserAutomation(false);

  std::map<std::string, std::string> values = ManagedEnvironment::parseValues(stored());
  // Goes through the list the configuration itself gives, so a key added there is checked here
  // too.
  for (const std::string& key : ServiceConfiguration::removableLegacyKeys()) {
    EXPECT_FALSE(values.contains(key)) << key;
  }
  // Compares the whole loaded configurations, so a setting that was lost or altered while the
  // legacy keys were replaced shows up even if it is not named above.
  EXPECT_EQ(ServiceConfiguration::load(file()), before);
}

}  // namespace
}  // namespace tessel::config
