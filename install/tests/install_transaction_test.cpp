/*
 * Runs whole installs through InstallerRunner against faked services and checks the ordered
 * service calls, the reported result or error text, and the bytes left in the managed files.
 * InstallWorld ties the pieces together: a test builds one, sets answers, hooks or files on it,
 * calls install or failedInstall, and then reads back the calls, HTTP requests, log lines and
 * files. Hooks registered with onCall change files in the middle of a run, which is how the tests
 * tell a value kept from an earlier step from one read again. Random bytes are numbered draws, so
 * expected secrets can be computed. In the table tests each row gets a new world, so the rows
 * share no state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "config/app_paths.h"
#include "config/managed_runtime_error.h"
#include "config/product_identity.h"
#include "config/service/service_configuration.h"
#include "config/testing/fixture_bundle.h"
#include "config/validation_error.h"
#include "install/installer_files.h"
#include "install/installer_runner.h"
#include "install/testing/fake_installer_service.h"
#include "platform/system_log.h"
#include "services/mcp_http_client.h"
#include "services/testing/fake_launchd_world.h"
#include "standins/kestrel/testing/core_test_bundle.h"

namespace tessel::install {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::FakeInstallerLifecycle;
using testing::FakeInstallerService;

const std::string kServerAPIBaseURL = "https://api.tessel.example";
// Has a different host from the tunnel addresses, so a result with this value must come from the
// given endpoint and not from a public address with /mcp added.
const std::string kPublicMCPEndpoint = "https://mcp.tessel.example/u/7/mcp";
// Differs from the all-zero record that the fault tests write beforehand, so a restored record can
// be told from a newly written one.
const std::string kSourceCommit = "89abcdef0123456789abcdef0123456789abcdef";
// Has no trailing slash, so the expected MCP address can be formed by adding "/mcp" directly.
const std::string kQuickAddress = "https://calm-river-42.trycloudflare.com";

// Changes nothing but the namespace, and that is enough to move the runner to its plain path: the
// golden rows built with it expect start(false) in place of ensureCoreReady(false), and no
// loopback probe.
config::DesktopProductIdentity plainIdentity() {
  config::DesktopProductIdentity identity = config::DesktopProductIdentity::test();
  identity.productNamespace = "org.example.kestrel";
  return identity;
}

// Gives none for an absent path and also for a folder, while an empty file gives an empty string.
// Comparing two results therefore tells "absent" from "present but empty".
std::optional<std::string> readFile(const std::filesystem::path& file) {
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first. Two tests depend on that to put a folder where a managed file
// belongs, by writing a child below that file's path.
void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the mode is set and before a caller reads the file.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  // Replaces the whole mode, so the file ends up readable and writable by its owner alone,
  // whatever the umask was.
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Joins expected call lists. The left side is taken by value, so shared lists such as
// kManagedLocal stay unchanged. A bare brace list cannot be an operand, which is why the callers
// spell out std::vector<std::string>{...}.
std::vector<std::string> operator+(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// Rethrows the stored exception to reach its text, as an exception_ptr cannot be inspected
// directly. An exception that does not derive from std::exception passes through to the caller.
std::string messageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  }
}

// The Core's loopback /mcp as a verified Core answers it: 401 without a key, 202 with one.
class ScriptedLocalMCP : public services::MCPHTTPClient {
 public:
  // Records the request before answering, so requests that get a refusal are listed too. The
  // presence of an Authorization header alone selects the status; whether the key is the right one
  // is for the test to check through authorizations().
  services::MCPHTTPResponse data(const services::MCPHTTPRequest& request, std::stop_token) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    bool keyed = false;
    for (const auto& [name, value] : request.headers) keyed = keyed || name == "Authorization";
    // The statuses are read at the time of the answer, so a test can still change them after the
    // world and its runner have been built.
    return services::MCPHTTPResponse{
        .status = keyed ? keyedStatus : unauthenticatedStatus, .url = request.url, .headers = {}, .body = ""};
  }

  // The Authorization header of every request so far; "-" for none.
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const services::MCPHTTPRequest& request : requests_) {
      // The placeholder keeps one entry per request, so the list also proves the order: a managed
      // install gives "-" first and "Bearer " with the key second.
      std::string value = "-";
      for (const auto& [name, text] : request.headers) {
        if (name == "Authorization") value = text;
      }
      found.push_back(value);
    }
    return found;
  }

  // The URL of every request so far.
  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const services::MCPHTTPRequest& request : requests_) found.push_back(request.url);
    return found;
  }

  // A fault row sets this to 200; the install must then fail and name that status in its message.
  int unauthenticatedStatus = 401;
  int keyedStatus = 202;

 private:
  // Guards requests_, and is mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<services::MCPHTTPRequest> requests_;
};

// The validated inputs of one install.
struct InstallInputs {
  // The public address in named mode. The tests expect it back unchanged as publicURL, even with
  // trailing slashes.
  std::optional<std::string> serverURL;
  std::optional<std::string> providedTunnelToken;
  std::optional<std::string> serverAPIBaseURL;
  // A managed install fails without it while preparing the configuration. In a plain install, none
  // means that the MCP address is built from the public address.
  std::optional<std::string> publicMCPEndpoint;
  // When given, it ends up in the commit record followed by a newline; a first install without it
  // leaves no record file.
  std::optional<std::string> sourceCommit;
};

// Enough for local and quick mode; a named install also needs serverURL and providedTunnelToken.
// Each caller gets its own copy, so a row can drop or replace single fields.
InstallInputs managedInputs() {
  return {.serverURL = std::nullopt,
          .providedTunnelToken = std::nullopt,
          .serverAPIBaseURL = kServerAPIBaseURL,
          .publicMCPEndpoint = kPublicMCPEndpoint,
          .sourceCommit = kSourceCommit};
}

// One install's world: a bundle with the stand-in Core (the Skills bootstrap and the component
// install after the write run its real commands), the services faked as a whole, a loopback MCP
// that verifies, a virtual clock for the quick-address wait and a Tunnel that writes its quick
// address when it is enabled in quick mode.
class InstallWorld {
 public:
  // The random source and the service hook capture this, so a world must stay where it was built.
  // The release version 2.0.1 set here is the one that results report as "v2.0.1".
  explicit InstallWorld(config::DesktopProductIdentity identity = config::DesktopProductIdentity::test())
      : bundle(standins::testing::CoreTestBundle::create(folder.path(), config::testing::FixtureIdentity::test,
                                                         {{"KestrelReleaseVersion", "2.0.1"}})),
        paths(withIdentity(bundle.paths(), identity)),
        service(std::make_shared<FakeInstallerService>(paths)),
        runner(service, InstallerOptions{.localMCPHTTPClient = http,
                                         .browserExecutableDetector = [] { return std::nullopt; },
                                         .randomBytes = [this](std::size_t count) { return nextRandom(count); },
                                         .clock = clock,
                                         .log = log,
                                         .inspectUpdateJournal = {}}) {
    // The expected call lists count on a migration having begun: success closes it with
    // migration.commit, and an ordinary later failure with migration.rollback.
    service->migrationBegins = true;
    // Reads the environment file at the moment of the call, so an address appears only if the
    // installer wrote the quick mode before it enabled the Tunnel.
    service->onCall("setTunnelEnabled(true)", [this] {
      // The Tunnel publishes a quick address only when it runs in quick mode.
      std::optional<std::string> tunnelEnvironment = readFile(paths.tunnelEnvironmentFile());
      // The quotes are part of the search because the installer writes
      // KESTREL_TUNNEL_MODE='quick'. When a recovery enables the Tunnel again with the old file
      // back in place, for example with mode 'none', no address is written over the restored
      // state.
      if (quickAddress && tunnelEnvironment && tunnelEnvironment->find("'quick'") != std::string::npos) {
        // Results are compared with the bare address, so the reading side has to drop this
        // newline.
        writeFile(paths.quickTunnelURLFile(), *quickAddress + "\n");
      }
    });
  }

  // The request's own URL and token are left empty, and the validated values go in as separate
  // arguments. A run that took them from the request would therefore miss the expected result.
  InstallResult install(config::TunnelMode mode, const InstallInputs& inputs) {
    FakeInstallerLifecycle lifecycle(*service);
    return runner.runWithinLifecycle(InstallRequest{.mode = mode, .serverURL = "", .tunnelToken = ""},
                                     inputs.serverURL, inputs.providedTunnelToken, inputs.serverAPIBaseURL,
                                     inputs.publicMCPEndpoint, inputs.sourceCommit, lifecycle);
  }

  // What a failing install threw.
  std::exception_ptr failedInstall(config::TunnelMode mode, const InstallInputs& inputs) {
    try {
      // The result is dropped; getting past the try block already means that nothing was thrown.
      install(mode, inputs);
    } catch (...) {
      return std::current_exception();
    }
    // FAIL() cannot be used here, since it returns without a value and this function has to return
    // one.
    ADD_FAILURE() << "the install succeeded";
    return nullptr;
  }

  // The five managed files' bytes, none for an absent file.
  std::vector<std::optional<std::string>> managedFiles() const {
    std::vector<std::optional<std::string>> contents;
    // Keeps the order of managedRuntimeFiles. The fault test relies on index 0 being the
    // configuration file.
    for (const std::filesystem::path& file : managedRuntimeFiles(paths)) contents.push_back(readFile(file));
    return contents;
  }

  // The hexadecimal text of the n-th draw of `count` random bytes (counting from 1).
  static std::string drawnHex(int n, std::size_t count) {
    // Repeats the text of one byte, matching nextRandom, which fills a draw with one value:
    // drawnHex(1, 32) is "01" 32 times, so 64 characters.
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < count; ++i) {
      // High digit first, then low: draw 2 gives "02" and draw 26 would give "1a". Both lookups
      // stay inside the table as long as n is from 0 to 255.
      hex += digits[n / 16];
      hex += digits[n % 16];
    }
    return hex;
  }

  // Members are built in this order and the constructor needs it: the bundle takes the folder's
  // path, paths comes from the bundle, the service takes paths, and the runner's options copy
  // http, log and clock. Keep the runner below them. Destruction runs the other way, so the folder
  // goes after everything that uses it.
  tessel::testing::TemporaryFolder folder;
  standins::testing::CoreTestBundle bundle;
  config::AppPaths paths;
  // Shared with the runner, so answers, hooks and failures set on it after construction still take
  // effect in the next install.
  std::shared_ptr<FakeInstallerService> service;
  std::shared_ptr<ScriptedLocalMCP> http = std::make_shared<ScriptedLocalMCP>();
  std::shared_ptr<platform::CapturingSystemLog> log = std::make_shared<platform::CapturingSystemLog>();
  std::shared_ptr<services::testing::VirtualClock> clock = std::make_shared<services::testing::VirtualClock>();
  // What the hook on setTunnelEnabled(true) writes. It is read at that call, so a test may replace
  // it after construction; none stands for a Tunnel that gets no address.
  std::optional<std::string> quickAddress = kQuickAddress;
  InstallerRunner runner;

 private:
  // Changes a copy, so the bundle keeps its own identity while the runner and the tests see the
  // requested one.
  static config::AppPaths withIdentity(config::AppPaths paths, const config::DesktopProductIdentity& identity) {
    paths.productIdentity = identity;
    return paths;
  }

  // Draw n gives n bytes... of the value n, so every secret shows which draw it came from.
  std::string nextRandom(std::size_t count) {
    // Counting starts at 1, so the first draw matches drawnHex(1, count). The counter belongs to
    // the world and is not reset, so a second install in the same world would see higher values.
    ++draws_;
    return std::string(count, static_cast<char>(draws_));
  }

  int draws_ = 0;
};

// Golden runs.

struct GoldenCase {
  const char* name;
  // Selects the identity, the inputs, the expected port, whether the loopback probes are expected,
  // and whether the OAuth password equals the access key.
  bool managed;
  config::TunnelMode mode;
  // Goes into the faked status answer and, through takenDown, decides whether a "stop" is
  // expected.
  bool coreRegistered;
  bool withCommit;
  std::vector<std::string> calls;
  std::string publicURL;
  // The given endpoint in the managed rows, whatever the mode. In the plain rows it is the public
  // address with /mcp, or empty if there is no public address.
  std::string publicMCPURL;
};

// Ownership is checked once for each of the two probes. In the fault row where the keyless request
// is accepted, the list ends after the first check.
const std::vector<std::string> kManagedLocal = {
    "ensureCoreReady(false)", "validateCoreListenerOwnership", "validateCoreListenerOwnership"};

// The Tunnel is switched off before the Core stops, and the migration begins once both are down.
// Just the "stop" depends on the Core having been registered; the Tunnel is switched off in both
// variants.
std::vector<std::string> takenDown(bool coreRegistered) {
  if (coreRegistered) return {"status", "tunnelStatus", "setTunnelEnabled(false)", "stop", "beginLegacyMigration"};
  return {"status", "tunnelStatus", "setTunnelEnabled(false)", "beginLegacyMigration"};
}

std::vector<GoldenCase> goldenCases() {
  std::vector<GoldenCase> cases;
  // Five rows for each registration state, ten in all.
  for (bool registered : {false, true}) {
    // Local mode has no public address, yet the given MCP endpoint is still reported.
    cases.push_back({"managed local", true, config::TunnelMode::local, registered, true,
                     takenDown(registered) + kManagedLocal + std::vector<std::string>{"migration.commit"}, "",
                     kPublicMCPEndpoint});
    // Quick mode ends with a health check after the address has turned up. The named row has no
    // such call, and its address is an input.
    cases.push_back({"managed quick", true, config::TunnelMode::quick, registered, true,
                     takenDown(registered) + kManagedLocal +
                         std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)",
                                                  "waitForHealth(30)", "migration.commit"},
                     kQuickAddress, kPublicMCPEndpoint});
    cases.push_back({"managed named", true, config::TunnelMode::named, registered, true,
                     takenDown(registered) + kManagedLocal +
                         std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)",
                                                  "migration.commit"},
                     "https://kestrel.example.org", kPublicMCPEndpoint});
    // Runs without a commit, so this row also covers the case in which no commit record is
    // written.
    cases.push_back({"plain local", false, config::TunnelMode::local, registered, false,
                     takenDown(registered) + std::vector<std::string>{"start(false)", "migration.commit"}, "", ""});
    // Here the Tunnel is enabled without waiting for its process or for health. The commit is
    // given, which shows that a plain install writes the record as well.
    cases.push_back({"plain quick", false, config::TunnelMode::quick, registered, true,
                     takenDown(registered) +
                         std::vector<std::string>{"start(false)", "setTunnelEnabled(true)", "migration.commit"},
                     kQuickAddress, kQuickAddress + "/mcp"});
  }
  return cases;
}

TEST(InstallTransactionTest, EachModeRunsItsStepsInOrderAndReportsTheInstall) {
  for (const GoldenCase& row : goldenCases()) {
    SCOPED_TRACE(::testing::Message() << row.name << (row.coreRegistered ? ", Core registered" : ""));
    InstallWorld world(row.managed ? config::DesktopProductIdentity::test() : plainIdentity());
    world.service->statusAnswer.coreRegistered = row.coreRegistered;
    InstallInputs inputs = row.managed ? managedInputs() : InstallInputs{};
    if (row.mode == config::TunnelMode::named) {
      inputs.serverURL = "https://kestrel.example.org";
      inputs.providedTunnelToken = "named-token";
    }
    // managedInputs brings a commit and empty inputs do not, so this line and the next bring both
    // kinds in step with the row's withCommit.
    if (!row.withCommit) inputs.sourceCommit.reset();
    if (!row.managed && row.withCommit) inputs.sourceCommit = kSourceCommit;

    InstallResult result = world.install(row.mode, inputs);

    EXPECT_THAT(world.service->calls(), ElementsAreArray(row.calls));
    // The access key is the first draw, of 32 bytes. Code that drew other random bytes earlier
    // would change this value.
    std::string accessKey = InstallWorld::drawnHex(1, 32);
    // A managed install uses the access key as the OAuth password too. A plain one makes a second
    // draw of 12 bytes, which gives "02" twelve times.
    InstallResult expected{
        .schemaVersion = 1,
        .ok = true,
        .version = "v2.0.1",
        .healthy = true,
        .localMCPURL = row.managed ? "http://127.0.0.1:42372/mcp" : "http://127.0.0.1:8765/mcp",
        .tunnelMode = row.mode == config::TunnelMode::local   ? "none"
                      : row.mode == config::TunnelMode::quick ? "quick"
                                                              : "named",
        .publicURL = row.publicURL,
        .publicMCPURL = row.publicMCPURL,
        .authToken = accessKey,
        .oauthPassword = row.managed ? accessKey : InstallWorld::drawnHex(2, 12),
    };
    EXPECT_EQ(result, expected);

    // The installed configuration holds the reported key, and the keyed probe sent exactly it.
    std::optional<config::ServiceConfiguration> installed =
        config::ServiceConfiguration::load(world.paths.configurationFile());
    // Has to be an ASSERT, because the following checks dereference the optional.
    ASSERT_TRUE(installed.has_value());
    EXPECT_EQ(installed->authToken, accessKey);
    if (row.managed) {
      EXPECT_THAT(world.http->authorizations(), ElementsAre("-", "Bearer " + accessKey));
    } else {
      EXPECT_THAT(world.http->authorizations(), IsEmpty());
    }
    EXPECT_EQ(readFile(world.paths.managedServiceSourceCommitFile()),
              row.withCommit ? std::optional<std::string>(kSourceCommit + "\n") : std::nullopt);
    // A plain install logs a failed Tunnel registration and carries on, so an empty log shows that
    // no such failure was passed over.
    EXPECT_THAT(world.log->lines(), IsEmpty());
  }
}

TEST(InstallTransactionTest, TheConfigurationIsRenderedFromTheSnapshotNotFromASecondRead) {
  InstallWorld world;
  // An existing key is reused, so the result must show "kept-key" and not the first random draw.
  world.bundle.writeConfiguration({{"KESTREL_AUTH_TOKEN", "kept-key"}, {"CUSTOM_SETTING", "before"}});
  // Someone rewrites kestrel.env between the snapshot and the rendering.
  world.service->onCall("beginLegacyMigration", [&world] {
    world.bundle.writeConfiguration({{"KESTREL_AUTH_TOKEN", "other-key"}, {"CUSTOM_SETTING", "after"}});
  });

  InstallResult result = world.install(config::TunnelMode::local, managedInputs());

  EXPECT_EQ(result.authToken, "kept-key");
  std::optional<std::string> written = readFile(world.paths.configurationFile());
  ASSERT_TRUE(written.has_value());
  // A setting the installer is handed in the old file is carried over, written in single quotes.
  // The file's text is printed if the check fails.
  EXPECT_NE(written->find("CUSTOM_SETTING='before'\n"), std::string::npos) << *written;
  EXPECT_EQ(written->find("after"), std::string::npos) << *written;
}

struct ReplacedConfigurationCase {
  const char* name;
  // The call during which kestrel.env is replaced.
  const char* call;
  std::string replacement;
};

TEST(InstallTransactionTest, LaterStepsUseTheConfigurationAsWrittenNotTheFileAsItIsNow) {
  // In the first and last rows a later read of the file would fail outright. The middle row
  // parses, so a second read would give itself away by port 9999 and the key "other-key".
  const std::vector<ReplacedConfigurationCase> cases = {
      {"unreadable once the Core is ready", "ensureCoreReady(false)", "KESTREL_PORT='none'\n"},
      {"another Core's once the Core is ready", "ensureCoreReady(false)",
       "KESTREL_HOST='127.0.0.1'\nKESTREL_PORT='9999'\nKESTREL_AUTH_TOKEN='other-key'\n"},
      {"unreadable once the Core is healthy", "waitForHealth(30)", "KESTREL_PORT='none'\n"},
  };
  for (const ReplacedConfigurationCase& row : cases) {
    SCOPED_TRACE(row.name);
    InstallWorld world;
    world.service->onCall(row.call, [&world, &row] { writeFile(world.paths.configurationFile(), row.replacement); });

    InstallResult result = world.install(config::TunnelMode::quick, managedInputs());

    const std::string accessKey = InstallWorld::drawnHex(1, 32);
    const std::string written = "http://127.0.0.1:42372/mcp";
    EXPECT_EQ(result.localMCPURL, written);
    EXPECT_EQ(result.authToken, accessKey);
    // One address for the keyless probe and the same one for the keyed probe, both from the
    // configuration the install wrote and not from the replacement.
    EXPECT_THAT(world.http->urls(), ElementsAre(written, written));
    EXPECT_THAT(world.http->authorizations(), ElementsAre("-", "Bearer " + accessKey));
    EXPECT_THAT(world.service->calls(),
                ElementsAreArray(takenDown(false) + kManagedLocal +
                                 std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)",
                                                          "waitForHealth(30)", "migration.commit"}));
    // Nothing was restored over the replacement.
    EXPECT_EQ(readFile(world.paths.configurationFile()), row.replacement);
  }
}

TEST(InstallTransactionTest, AWrittenConfigurationTheAppCannotReadHasNoFinalAddressInPlainMode) {
  InstallWorld world(plainIdentity());
  // The value is carried into the new file, where the configuration reader refuses it, so the run
  // fails late, after the Core has been started.
  world.bundle.writeConfiguration({{"KESTREL_MCP_APPS_MODE", "sideways"}});
  std::vector<std::optional<std::string>> before = world.managedFiles();

  EXPECT_EQ(messageOf(world.failedInstall(config::TunnelMode::local, {})),
            "Kestrel configuration was written, but the final local MCP address could not be read.");
  // Recovery takes both services down and rolls the migration back. Nothing is started again, as
  // the Core was not registered before this install.
  EXPECT_THAT(world.service->calls(),
              ElementsAreArray(takenDown(false) + std::vector<std::string>{"start(false)", "setTunnelEnabled(false)",
                                                                           "stop", "migration.rollback"}));
  EXPECT_EQ(world.managedFiles(), before);
}

// Faults.

enum class FilesAfter {
  // Every managed file byte for byte as before the install (absent ones absent).
  asBefore,
  // The new configuration stays (the conflict branch).
  newConfiguration,
};

struct FaultCase {
  const char* name;
  // Runs after the common setup and before the old file contents are captured, so files it changes
  // count as the state to be restored.
  std::function<void(InstallWorld&, InstallInputs&)> inject;
  std::vector<std::string> calls;
  std::string message;
  // Whether `message` is only the start of the text (the rest is the system's words).
  bool messagePrefix;
  FilesAfter files;
};

// Wraps the error without throwing it, so that the fake can raise it later during the chosen call.
std::exception_ptr validation(const char* text) {
  return std::make_exception_ptr(config::ValidationError(text));
}

// The call is named together with its argument, so switching the Tunnel on and switching it off
// can fail separately. The lambda keeps the pointer, so pass a string literal.
std::function<void(InstallWorld&, InstallInputs&)> failing(const char* call, std::exception_ptr error) {
  return [call, error](InstallWorld& world, InstallInputs&) { world.service->failOn(call, error, 1); };
}

// A kestrel.env line the rendering keeps as it is and the configuration reader refuses.
const std::string kUnreadableAppsMode = "KESTREL_MCP_APPS_MODE='sideways'\n";

std::function<void(InstallWorld&, InstallInputs&)> keepingUnreadableSetting() {
  return [](InstallWorld& world, InstallInputs&) {
    // Appends to the present file, which must already exist because the optional is dereferenced;
    // the fault test writes it before it runs the injection.
    writeFile(world.paths.configurationFile(), *readFile(world.paths.configurationFile()) + kUnreadableAppsMode);
  };
}

std::vector<FaultCase> faultCases() {
  const std::vector<std::string> start = {"status", "tunnelStatus"};
  // The fault test registers the Core in every row, so the "stop" belongs to this list. The longer
  // lists below build on it, each adding the calls of one more step.
  const std::vector<std::string> down = takenDown(true);
  const std::vector<std::string> ready = down + std::vector<std::string>{"ensureCoreReady(false)"};
  const std::vector<std::string> verified = down + kManagedLocal;
  const std::vector<std::string> tunnelUp =
      verified + std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)"};
  const std::vector<std::string> healthy = tunnelUp + std::vector<std::string>{"waitForHealth(30)"};
  // Both services go down before the migration is rolled back, and what was registered before is
  // started again after that, the Core ahead of the Tunnel.
  const std::vector<std::string> restore = {"setTunnelEnabled(false)", "stop", "migration.rollback", "start(false)",
                                            "setTunnelEnabled(true)"};
  // For failures up to and including beginLegacyMigration: no migration has begun, so there is
  // nothing to roll back.
  const std::vector<std::string> restoreWithoutMigration = {"setTunnelEnabled(false)", "stop", "start(false)",
                                                            "setTunnelEnabled(true)"};
  // When another program holds the connection, the new files stay and the migration is committed.
  // The services are left stopped, with no restart of the old setup.
  const std::vector<std::string> conflict = {"setTunnelEnabled(false)", "stop", "migration.commit"};
  const auto conflictError = std::make_exception_ptr(config::ManagedRuntimeError::localConnectionInUse(false));
  const std::string conflictText = "Another application is using the connection required by the local service.";

  // Rows follow the order of the install's steps. In the snapshot row, writing a child below the
  // quick address path turns that path into a folder; nothing has been stopped by then, so no
  // recovery calls are expected.
  return {
      {"token save: invalid token in cloudflared.env",
       [](InstallWorld& world, InstallInputs&) {
         // This length is refused before the first service call, so the expected list is empty and
         // there is nothing to recover.
         world.bundle.writeTunnelEnvironment({{"TUNNEL_TOKEN", std::string(16385, 't')}});
       },
       {}, "Cloudflare Tunnel Token has an invalid length.", false, FilesAfter::asBefore},
      {"snapshot: a folder",
       [](InstallWorld& world, InstallInputs&) { writeFile(world.paths.quickTunnelURLFile() / "x", "x"); },
       start, "Runtime configuration must be a regular file: ", true, FilesAfter::asBefore},
      {"stop services: Tunnel off", failing("setTunnelEnabled(false)", validation("launchd refused")),
       start + std::vector<std::string>{"setTunnelEnabled(false)"} + restoreWithoutMigration, "launchd refused",
       false, FilesAfter::asBefore},
      {"stop services: Core off", failing("stop", validation("Kestrel Core: busy")),
       start + std::vector<std::string>{"setTunnelEnabled(false)", "stop"} + restoreWithoutMigration,
       "Kestrel Core: busy", false, FilesAfter::asBefore},
      {"migration cannot begin", failing("beginLegacyMigration", validation("legacy files locked")),
       down + restoreWithoutMigration, "legacy files locked", false, FilesAfter::asBefore},
      {"prepare configuration", [](InstallWorld&, InstallInputs& inputs) { inputs.publicMCPEndpoint.reset(); }, down + restore,
       "Tessel managed configuration is missing the complete public MCP endpoint.", false, FilesAfter::asBefore},
      {"write configuration: component not ready",
       [](InstallWorld& world, InstallInputs&) {
         // The component is checked while the configuration is being written, so the run fails
         // before any attempt to start the Core.
         world.bundle.setKnobs({{"component", {{"ready", false}, {"state", "broken"}}}});
       },
       down + restore, "Cloudflare Tunnel component initialization failed.", false, FilesAfter::asBefore},
      {"start Core: not ready", failing("ensureCoreReady(false)", validation("Kestrel Core did not start.")),
       ready + restore, "Kestrel Core did not start.", false, FilesAfter::asBefore},
      {"start Core: foreign listener", failing("ensureCoreReady(false)", conflictError), ready + conflict, conflictText,
       false, FilesAfter::newConfiguration},
      {"verify local MCP: written configuration unreadable", keepingUnreadableSetting(),
       ready + restore, "Kestrel configuration was saved, but the local MCP configuration could not be read.",
       false, FilesAfter::asBefore},
      {"verify local MCP: unauthenticated request accepted",
       [](InstallWorld& world, InstallInputs&) { world.http->unauthenticatedStatus = 200; },
       ready + std::vector<std::string>{"validateCoreListenerOwnership"} + restore,
       "Local MCP did not reject an unauthenticated request (HTTP 200).", false, FilesAfter::asBefore},
      {"verify local MCP: foreign listener", failing("validateCoreListenerOwnership", conflictError),
       ready + std::vector<std::string>{"validateCoreListenerOwnership"} + conflict, conflictText, false,
       FilesAfter::newConfiguration},
      {"enable Tunnel: refused", failing("setTunnelEnabled(true)", validation("approval needed")),
       verified + std::vector<std::string>{"setTunnelEnabled(true)"} + restore, "approval needed", false,
       FilesAfter::asBefore},
      {"enable Tunnel: never settles",
       [](InstallWorld& world, InstallInputs&) { world.service->tunnelProcessAnswers = {false, false}; },
       tunnelUp + std::vector<std::string>{"restartTunnelWithinLifecycle", "waitForTunnelProcess(10)"} + restore,
       "Kestrel Tunnel was registered again, but cloudflared is not running reliably.", false,
       FilesAfter::asBefore},
      {"enable Tunnel: restart fails",
       [](InstallWorld& world, InstallInputs&) {
         // One refusal is enough, because the restart it leads to fails before the process is
         // checked a second time. The row above needs two.
         world.service->tunnelProcessAnswers = {false};
         world.service->failOn("restartTunnelWithinLifecycle", validation("bootout failed"));
       },
       tunnelUp + std::vector<std::string>{"restartTunnelWithinLifecycle"} + restore, "bootout failed", false,
       FilesAfter::asBefore},
      {"public address: no quick address", [](InstallWorld& world, InstallInputs&) { world.quickAddress.reset(); },
       tunnelUp + restore, "cloudflared did not generate a temporary public address in time.", false,
       FilesAfter::asBefore},
      {"public address: Core unhealthy", [](InstallWorld& world, InstallInputs&) { world.service->healthAnswers = {false}; },
       healthy + restore, "The temporary public address was generated, but Kestrel Core is not healthy.", false,
       FilesAfter::asBefore},
      {"migration commit", failing("migration.commit", validation("backup busy")),
       healthy + std::vector<std::string>{"migration.commit"} + restore, "backup busy", false,
       FilesAfter::asBefore},
  };
}

TEST(InstallTransactionTest, AFailureAtEachStepEndsWithItsRecoveryAndItsMessage) {
  for (const FaultCase& row : faultCases()) {
    SCOPED_TRACE(row.name);
    InstallWorld world;
    // With the Core and the Tunnel both registered beforehand, a full recovery has to start both
    // again; that is why the restore lists end with those two calls.
    world.service->statusAnswer.coreRegistered = true;
    world.service->tunnelStatusAnswer.registered = true;
    world.bundle.writeConfiguration({{"KESTREL_LOG_LEVEL", "debug"}, {"CUSTOM_SETTING", "kept"}});
    // The hand-written comment and the repeated key make the old bytes unlike a fresh rendering,
    // so a restore that rebuilt the file from parsed settings would not match.
    writeFile(world.paths.configurationFile(),
              "# written by hand\n" + *readFile(world.paths.configurationFile()) + "CUSTOM_SETTING='twice'\n");
    world.bundle.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "none"}});
    writeFile(world.paths.managedServiceSourceCommitFile(), "0000000000000000000000000000000000000000\n");
    InstallInputs inputs = managedInputs();
    row.inject(world, inputs);
    // Must come after the injection, since some rows change the managed files themselves, and
    // before the install.
    std::vector<std::optional<std::string>> before = world.managedFiles();

    std::exception_ptr thrown = world.failedInstall(config::TunnelMode::quick, inputs);

    EXPECT_THAT(world.service->calls(), ElementsAreArray(row.calls));
    if (row.messagePrefix) {
      EXPECT_THAT(messageOf(thrown), StartsWith(row.message));
    } else {
      EXPECT_EQ(messageOf(thrown), row.message);
    }
    if (row.files == FilesAfter::asBefore) {
      EXPECT_EQ(world.managedFiles(), before);
    } else {
      std::optional<std::string> configuration = readFile(world.paths.configurationFile());
      ASSERT_TRUE(configuration.has_value());
      // Shows that the new configuration really replaced the old one, which the port check alone
      // would not prove.
      EXPECT_NE(configuration, before[0]);
      EXPECT_NE(configuration->find("KESTREL_PORT='42372'\n"), std::string::npos);
      // The Tunnel file is new as well, and its target carries the same port as the configuration.
      EXPECT_EQ(readFile(world.paths.tunnelEnvironmentFile()),
                "KESTREL_TUNNEL_MODE='quick'\nKESTREL_TUNNEL_TARGET='http://127.0.0.1:42372'\n");
    }
  }
}

TEST(InstallTransactionTest, AFailedCommitRecordWhoseRestoreFailsTooReportsBothWithTheInstallErrorFirst) {
  InstallWorld world;
  world.service->statusAnswer.coreRegistered = true;
  world.bundle.writeConfiguration({{"KESTREL_LOG_LEVEL", "debug"}});
  // The record has to exist beforehand, so that the restore has old content to write back and
  // meets the same obstacle as the install.
  writeFile(world.paths.managedServiceSourceCommitFile(), "0000000000000000000000000000000000000000\n");
  std::optional<std::string> configurationBefore = readFile(world.paths.configurationFile());
  // Something takes the record's place after the snapshot: neither the install nor the restore
  // can write it.
  world.service->onCall("waitForHealth(30)", [&world] {
    std::filesystem::path record = world.paths.managedServiceSourceCommitFile();
    // The file has to go first, because writeFile then creates a folder under the same name. A
    // file cannot be renamed over a folder, so both attempts to write the record fail.
    std::filesystem::remove(record);
    writeFile(record / "occupied", "x");
  });

  std::exception_ptr thrown = world.failedInstall(config::TunnelMode::quick, managedInputs());

  // The list ends with the rollback: after a failed restore the Core is not started again,
  // although it was registered before.
  EXPECT_THAT(world.service->calls(),
              ElementsAreArray(takenDown(true) + kManagedLocal +
                               std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)",
                                                        "waitForHealth(30)", "setTunnelEnabled(false)", "stop",
                                                        "migration.rollback"}));
  std::string message = messageOf(thrown);
  EXPECT_THAT(message, StartsWith("Failed to apply configuration, and restoring the pre-install state also "
                                  "failed: Unable to atomically replace managed-service-source-commit: "));
  // Both errors have the same text here, so the leading "; " is what proves that the restore's
  // error follows the install's.
  EXPECT_NE(message.find("; Unable to atomically replace managed-service-source-commit: "), std::string::npos);
  // The files before the record were restored; the quick address the install saw is gone.
  EXPECT_EQ(readFile(world.paths.configurationFile()), configurationBefore);
  // This file did not exist before the install, so restoring it means removing it.
  EXPECT_FALSE(std::filesystem::exists(world.paths.tunnelEnvironmentFile()));
  EXPECT_FALSE(std::filesystem::exists(world.paths.quickTunnelURLFile()));
}

// Single behaviours.

TEST(InstallTransactionTest, ATunnelThatSettlesAfterOneRestartCompletesTheInstall) {
  InstallWorld world;
  // The first wait fails, one restart follows, and the second wait succeeds. The Tunnel is not
  // enabled a second time in between.
  world.service->tunnelProcessAnswers = {false, true};

  InstallResult result = world.install(config::TunnelMode::named, {.serverURL = "https://kestrel.example.org",
                                                                   .providedTunnelToken = "named-token",
                                                                   .serverAPIBaseURL = kServerAPIBaseURL,
                                                                   .publicMCPEndpoint = kPublicMCPEndpoint,
                                                                   .sourceCommit = std::nullopt});

  EXPECT_THAT(world.service->calls(),
              ElementsAreArray(takenDown(false) + kManagedLocal +
                               std::vector<std::string>{"setTunnelEnabled(true)", "waitForTunnelProcess(10)",
                                                        "restartTunnelWithinLifecycle", "waitForTunnelProcess(10)",
                                                        "migration.commit"}));
  EXPECT_EQ(result.publicURL, "https://kestrel.example.org");
  EXPECT_EQ(readFile(world.paths.tunnelTokenFile()), "named-token");
}

TEST(InstallTransactionTest, AValidTokenInCloudflaredEnvIsSavedBeforeAnythingElse) {
  InstallWorld world;
  // The surrounding spaces must be gone from the saved token, and the saved value must replace the
  // older one in the token file.
  world.bundle.writeTunnelEnvironment({{"KESTREL_TUNNEL_MODE", "named"}, {"TUNNEL_TOKEN", "  token-from-env  "}});
  writeFile(world.paths.tunnelTokenFile(), "older-token");
  std::optional<std::string> tokenAtFirstCall;
  // "status" is the first service call of an install, so the token seen here was saved before any
  // service was touched.
  world.service->onCall("status", [&] { tokenAtFirstCall = readFile(world.paths.tunnelTokenFile()); });

  world.install(config::TunnelMode::local, managedInputs());

  EXPECT_EQ(tokenAtFirstCall, "token-from-env");
  EXPECT_EQ(readFile(world.paths.tunnelTokenFile()), "token-from-env");
  // Local mode rewrites the environment file and the token line disappears from it. The token
  // itself lives on in its own file.
  EXPECT_EQ(readFile(world.paths.tunnelEnvironmentFile()), "KESTREL_TUNNEL_MODE='none'\n");
}

TEST(InstallTransactionTest, APlainTunnelRegistrationFailureIsLoggedAndTheInstallSucceeds) {
  InstallWorld world(plainIdentity());
  // In a managed install the same refusal ends the run and starts a recovery, as the "enable
  // Tunnel: refused" row shows.
  world.service->failOn("setTunnelEnabled(true)", validation("Tunnel awaits approval"));
  // Keeps the hook from supplying an address, so the result has to do without one.
  world.quickAddress.reset();

  InstallResult result = world.install(config::TunnelMode::quick, {});

  EXPECT_THAT(world.log->lines(),
              ElementsAre("Kestrel Tunnel registration did not complete during install: Tunnel awaits approval"));
  EXPECT_THAT(world.service->calls(),
              ElementsAreArray(takenDown(false) + std::vector<std::string>{"start(false)", "setTunnelEnabled(true)",
                                                                           "migration.commit"}));
  EXPECT_EQ(result.publicURL, "");
  // Without a public address the MCP address stays empty too, and does not become a bare "/mcp".
  EXPECT_EQ(result.publicMCPURL, "");
  EXPECT_TRUE(result.ok);
}

struct PublicAddressCase {
  const char* name;
  config::TunnelMode mode;
  std::optional<std::string> serverURL;
  std::optional<std::string> endpoint;
  // The text the faked Tunnel writes as its quick address; none writes no file.
  std::optional<std::string> quickFile;
  std::string publicURL;
  std::string publicMCPURL;
};

TEST(InstallTransactionTest, ThePublicMCPAddressIsTheGivenEndpointElseThePublicAddressWithMcp) {
  const std::vector<PublicAddressCase> cases = {
      {"named", config::TunnelMode::named, "https://a.example.com", std::nullopt, std::nullopt,
       "https://a.example.com", "https://a.example.com/mcp"},
      {"named, trailing slashes", config::TunnelMode::named, "https://a.example.com///", std::nullopt,
       std::nullopt, "https://a.example.com///", "https://a.example.com/mcp"},
      {"named, endpoint given", config::TunnelMode::named, "https://a.example.com", "https://b.example.com/x/",
       std::nullopt, "https://a.example.com", "https://b.example.com/x/"},
      {"local", config::TunnelMode::local, std::nullopt, std::nullopt, std::nullopt, "", ""},
      {"local, endpoint given", config::TunnelMode::local, std::nullopt, "https://b.example.com/mcp",
       std::nullopt, "", "https://b.example.com/mcp"},
      {"quick, address with a slash", config::TunnelMode::quick, std::nullopt, std::nullopt,
       "https://x-y.trycloudflare.com/", "https://x-y.trycloudflare.com/", "https://x-y.trycloudflare.com/mcp"},
      {"quick, no acceptable address", config::TunnelMode::quick, std::nullopt, std::nullopt,
       "http://x-y.trycloudflare.com", "", ""},
  };
  for (const PublicAddressCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Needs the plain identity, because a managed install without an endpoint fails before it has
    // an address to report.
    InstallWorld world(plainIdentity());
    world.quickAddress = row.quickFile;

    InstallResult result = world.install(row.mode, {.serverURL = row.serverURL,
                                                    .providedTunnelToken = "named-token",
                                                    .serverAPIBaseURL = std::nullopt,
                                                    .publicMCPEndpoint = row.endpoint,
                                                    .sourceCommit = std::nullopt});

    EXPECT_EQ(result.publicURL, row.publicURL);
    EXPECT_EQ(result.publicMCPURL, row.publicMCPURL);
  }
}

struct LocalAddressCase {
  std::string host;
  // The address, or none when the install fails with the final-address text.
  std::optional<std::string> localMCPURL;
};

TEST(InstallTransactionTest, TheLocalMCPAddressUsesTheHealthHostWithIPv6InBrackets) {
  const std::vector<LocalAddressCase> cases = {
      {"0.0.0.0", "http://127.0.0.1:9100/mcp"},
      {"::", "http://[::1]:9100/mcp"},
      {"[::]", "http://[::1]:9100/mcp"},
      {"fe80::2", "http://[fe80::2]:9100/mcp"},
      {"core.internal", "http://core.internal:9100/mcp"},
      {"two words", std::nullopt},
  };
  for (const LocalAddressCase& row : cases) {
    SCOPED_TRACE(row.host);
    InstallWorld world(plainIdentity());
    // The port is set as well, so the expected addresses also show that the existing port is kept
    // and no default replaces it.
    world.bundle.writeConfiguration({{"KESTREL_HOST", row.host}, {"KESTREL_PORT", "9100"}});

    if (row.localMCPURL) {
      EXPECT_EQ(world.install(config::TunnelMode::local, {}).localMCPURL, *row.localMCPURL);
    } else {
      EXPECT_EQ(messageOf(world.failedInstall(config::TunnelMode::local, {})),
                "Kestrel configuration was written, but the final local MCP address could not be read.");
    }
  }
}

}  // namespace
}  // namespace tessel::install
