// The installer end to end on loopback: the live service over a real ServiceController, an own
// tessel-launchd in a temporary HOME, the assembled "Tessel Test.app" with the stand-in Core on
// the test identity's port 42372, the real lsof and real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "config/l10n.h"
#include "config/managed_runtime_error.h"
#include "config/quick_tunnel_host.h"
#include "config/service/managed_environment.h"
#include "config/validation_error.h"
#include "install/installer_files.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "install/service_controller_installer.h"
#include "services/service_controller.h"
#include "standins/common/mcp_request_log.h"
#include "standins/common/standin_state.h"
#include "standins/testing/live_service_world.h"

namespace tessel::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::TunnelMode;

// The addresses and KESTREL_PORT values expected below spell this number out as text, so a new
// port has to be changed there too.
constexpr int kTestIdentityPort = 42372;
const std::optional<std::string> kServerAPIBaseURL = "https://test.tessel.example";
// Local and quick installs are both expected to hand this value back unchanged as publicMCPURL,
// whatever address the tunnel itself reports.
const std::optional<std::string> kPublicMCPEndpoint = "https://mcp.test.tessel.example/mcp";
// The assembled bundle's own commit, and another build's.
const std::string kBundleCommit(40, 'c');
// It must differ from kBundleCommit, as the step that restarts the Core depends on a changed
// commit. With the line feed either commit fills 41 bytes, the size checked for the commit file.
const std::string kOtherCommit(40, 'd');

// The server address and tunnel token keep their defaults, which is enough for the local and quick
// modes used here.
InstallRequest requestOf(TunnelMode mode) {
  InstallRequest request;
  request.mode = mode;
  return request;
}

// A file that can't be opened gives nullopt and an empty one gives "", a difference the before and
// after comparison of the managed files needs.
std::optional<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using tessel::testing::modeOf;

// Uppercase digits fail as well. The 64 digits asked for below stand for 32 bytes.
bool isLowercaseHex(const std::string& text, std::size_t length) {
  return text.size() == length &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The processes whose parent is `parent`, with the name the kernel gives each (/proc/<pid>/comm).
std::map<pid_t, std::string> childrenOf(pid_t parent) {
  std::map<pid_t, std::string> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Process folders in /proc have names made of digits alone, so entries such as "self" or
    // "meminfo" are passed over. This also keeps the stoi below from throwing on a name.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::optional<std::string> stat = readFile(entry.path() / "stat");
    // A process may end between the listing and this read, which is no error here: it simply has
    // no stat left and is skipped.
    if (!stat) continue;
    // pid (comm) state ppid ...: the name may hold spaces, so read after its last ')'.
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    // For "41 (a) b) S 7 ..." the text after the last ')' is " S 7 ...", so state becomes "S" and
    // ppid 7. Splitting the whole line at spaces would take part of the name for the state.
    std::istringstream rest(stat->substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::string comm = readFile(entry.path() / "comm").value_or("");
    // The kernel ends comm with a line feed, which would make a comparison with a plain name such
    // as "cloudflared" fail.
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    children[static_cast<pid_t>(std::stoi(name))] = comm;
  }
  return children;
}

// LiveServiceWorld supplies the paths, log, environment and platform, and the tests drive them
// through one controller. Each process a test causes to start has to be noted by pid while it can
// still be found, because the teardown stops what was noted.
class InstallerE2ETest : public ::testing::Test, protected standins::testing::LiveServiceWorld {
 protected:
  // Whatever the agents still run is stopped by pid in the environment's teardown.
  ~InstallerE2ETest() override { noteAgentProcesses(); }

  // An agent without a printed pid adds nothing. A restart gives an agent a new pid, so this has
  // to be called again after each step that may start one, not just at the end.
  void noteAgentProcesses() {
    for (const std::string& label : {controller_->coreLabel(), controller_->tunnelLabel()}) {
      if (auto pid = environment_.printedPid(label)) environment_.notePid(*pid);
    }
  }

  // Each call builds a new runner over the same controller. Whatever one step leaves for the next
  // therefore has to lie in the files, the agents or the controller, not in a runner.
  InstallerRunner runner() {
    InstallerOptions options;
    options.log = log_;
    return InstallerRunner(makeServiceControllerInstallerService(controller_), options);
  }

  InstallResult install(TunnelMode mode) {
    InstallResult result = runner().run(requestOf(mode), kServerAPIBaseURL, kPublicMCPEndpoint, kBundleCommit);
    // Reached only when run returns. If it throws, installFailure notes the processes in its
    // handler instead.
    noteAgentProcesses();
    return result;
  }

  // The message of the error `install` throws; fails the test when it succeeds.
  std::string installFailure(TunnelMode mode) {
    try {
      install(mode);
      // ADD_FAILURE records the failure but doesn't throw, so control goes on to the empty return
      // at the end.
      ADD_FAILURE() << "the install succeeded";
    } catch (const std::exception& error) {
      noteAgentProcesses();
      return error.what();
    }
    return {};
  }

  std::map<std::string, std::string> environmentValues(const fs::path& file) {
    // An absent file is parsed as empty text, so a missing file shows up as missing values in the
    // caller's checks.
    return config::ManagedEnvironment::parseValues(readFile(file).value_or(""));
  }

  // The bytes of the five managed files, none for each absent one.
  std::vector<std::optional<std::string>> managedFileBytes() {
    // The order is that of managedRuntimeFiles. The rollback test reads entries 2 and 3 by
    // position, so a change of that order has to be followed there.
    std::vector<std::optional<std::string>> bytes;
    for (const fs::path& file : managedRuntimeFiles(paths_)) bytes.push_back(readFile(file));
    return bytes;
  }

  platform::AgentServiceStatus coreAgentStatus() { return controller_->coreAgentService()->status(); }
  platform::AgentServiceStatus tunnelAgentStatus() { return controller_->tunnelAgentService()->status(); }

  std::optional<pid_t> corePid() { return environment_.printedPid(controller_->coreLabel()); }

  // Initialised after the base classes, which it needs for paths_ and livePlatform(). It is still
  // alive in the destructor's body, where the last pids are read.
  std::shared_ptr<services::ServiceController> controller_ =
      services::makeServiceController(paths_, livePlatform());
};

// The stages build on each other: the finalisation and the restart both work on the Core that this
// first install leaves running.
TEST_F(InstallerE2ETest, LocalInstallFromACleanHomeThenFinalisationAndProductSurface) {
  // With the folder gone, the install has to create the private folders itself, so the modes
  // checked below are its own doing.
  fs::remove_all(paths_.applicationSupportDirectory());

  InstallResult result = install(TunnelMode::local);

  EXPECT_EQ(result.schemaVersion, 1);
  EXPECT_TRUE(result.ok);
  EXPECT_TRUE(result.healthy);
  EXPECT_EQ(result.version, "v1.4.2");
  EXPECT_EQ(result.localMCPURL, "http://127.0.0.1:42372/mcp");
  EXPECT_EQ(result.tunnelMode, "none");
  EXPECT_EQ(result.publicURL, "");
  EXPECT_EQ(result.publicMCPURL, *kPublicMCPEndpoint);
  EXPECT_TRUE(isLowercaseHex(result.authToken, 64));
  // On a fresh install one secret serves as both key and password, while the OAuth token secret
  // checked below has to be a different one.
  EXPECT_EQ(result.oauthPassword, result.authToken);

  // The configuration files.
  auto values = environmentValues(paths_.configurationFile());
  EXPECT_EQ(values["KESTREL_HOST"], "127.0.0.1");
  EXPECT_EQ(values["KESTREL_PORT"], "42372");
  EXPECT_EQ(values["KESTREL_AUTH_TOKEN"], result.authToken);
  EXPECT_EQ(values["KESTREL_OAUTH_PASSWORD"], result.oauthPassword);
  EXPECT_EQ(values["KESTREL_OAUTH_ENABLED"], "false");
  EXPECT_TRUE(isLowercaseHex(values["KESTREL_OAUTH_TOKEN_SECRET"], 64));
  EXPECT_NE(values["KESTREL_OAUTH_TOKEN_SECRET"], result.authToken);
  // Absence is tested with contains because operator[] would insert the key with an empty value.
  EXPECT_FALSE(values.contains("KESTREL_SERVER_URL"));
  for (const auto& [key, value] : paths_.runtimeDirectoryEnvironment()) EXPECT_EQ(values[key], value) << key;
  EXPECT_EQ(environmentValues(paths_.tunnelEnvironmentFile()),
            (std::map<std::string, std::string>{{"KESTREL_TUNNEL_MODE", "none"}}));
  EXPECT_EQ(modeOf(paths_.configurationFile()), 0600);
  EXPECT_EQ(modeOf(paths_.tunnelEnvironmentFile()), 0600);
  for (const fs::path& folder : {paths_.applicationSupportDirectory(), paths_.stateDirectory(),
                                 paths_.workDirectory(), paths_.logsDirectory()}) {
    // The mask leaves out bits such as setgid, which a folder can inherit from its parent.
    EXPECT_EQ(modeOf(folder) & 0777, 0700) << folder;
  }
  EXPECT_EQ(readFile(paths_.managedServiceSourceCommitFile()), kBundleCommit + "\n");
  EXPECT_EQ(fs::file_size(paths_.managedServiceSourceCommitFile()), 41u);

  // The Core runs under launchd and owns its port; the Tunnel stays unregistered.
  EXPECT_EQ(coreAgentStatus(), platform::AgentServiceStatus::enabled);
  EXPECT_EQ(tunnelAgentStatus(), platform::AgentServiceStatus::notRegistered);
  std::optional<pid_t> core = corePid();
  ASSERT_TRUE(core);
  // Comparing the whole set also rules out a second process listening on the same port.
  EXPECT_EQ(environment_.listeningPids(kTestIdentityPort), std::set<pid_t>{*core});

  // The local verification: the probe without the key refused, then with it accepted.
  std::vector<standins::MCPRequestRecord> requests =
      standins::recordedMCPRequests(environment_.standinStateFolder());
  // Exactly two requests means that neither probe was repeated. ASSERT stops the test here, since
  // the lines below index into the vector.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_FALSE(requests[0].hasHeader("Authorization"));
  EXPECT_EQ(requests[0].status, 401);
  // The request log shows the key as its SHA-256 digest, so the expected header is built from the
  // same digest.
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer sha256:" + base::sha256Hex(result.authToken));
  EXPECT_EQ(requests[1].status, 202);

  // A pending Skill migration and no update journal: the receipt is issued and the Core's
  // finalisation removes its marker.
  fs::path marker = paths_.skillMigrationPendingMarker();
  fs::create_directories(marker.parent_path());
  std::ofstream(marker) << "{}\n";
  runner().finalizeTesselSkillMigrationAfterHealthyService();
  EXPECT_TRUE(fs::is_regular_file(paths_.skillMigrationReceiptFile()));
  EXPECT_FALSE(fs::exists(marker));

  // Another build's commit restarts the Core; the same commit again restarts nothing.
  runner().prepareInstalledTesselProductSurface(false, kOtherCommit);
  // This restart didn't go through install(), so the new Core's pid has to be noted by hand.
  noteAgentProcesses();
  std::optional<pid_t> restarted = corePid();
  ASSERT_TRUE(restarted);
  EXPECT_NE(*restarted, *core);
  EXPECT_EQ(readFile(paths_.managedServiceSourceCommitFile()), kOtherCommit + "\n");
  EXPECT_EQ(readFile(paths_.productSurfaceMarkerFile()), "2\n");
  EXPECT_EQ(modeOf(paths_.productSurfaceMarkerFile()), 0600);

  runner().prepareInstalledTesselProductSurface(false, kOtherCommit);
  // Equal pids mean that the same process is still running; a stopped Core would give nullopt and
  // fail the comparison.
  EXPECT_EQ(corePid(), restarted);
  // The old process may take a moment to disappear after its successor is up, hence the wait of up
  // to ten seconds.
  EXPECT_TRUE(environment_.waitUntil([&] { return environment_.isGone(*core); }, 10s));
}

TEST_F(InstallerE2ETest, QuickInstallReportsTheTunnelsAddress) {
  fs::remove_all(paths_.applicationSupportDirectory());
  standins::writeKnobs(environment_.standinStateFolder(), {{"cloudflared", {{"url_delay_ms", 2000}}}});

  auto started = std::chrono::steady_clock::now();
  InstallResult result = install(TunnelMode::quick);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);

  EXPECT_EQ(result.tunnelMode, "quick");
  EXPECT_TRUE(result.publicURL.starts_with("https://")) << result.publicURL;
  EXPECT_TRUE(result.publicURL.ends_with(config::kQuickTunnelHostSuffix)) << result.publicURL;
  // Position 0 means that the file begins with the address, so a line end after it is allowed. An
  // absent file reads as "" and gives npos.
  EXPECT_EQ(readFile(paths_.quickTunnelURLFile()).value_or("").find(result.publicURL), 0u);
  EXPECT_EQ(result.publicMCPURL, *kPublicMCPEndpoint);
  EXPECT_EQ(environmentValues(paths_.tunnelEnvironmentFile()),
            (std::map<std::string, std::string>{{"KESTREL_TUNNEL_MODE", "quick"},
                                                {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:42372"}}));

  EXPECT_EQ(tunnelAgentStatus(), platform::AgentServiceStatus::enabled);
  std::optional<pid_t> tunnel = environment_.printedPid(controller_->tunnelLabel());
  ASSERT_TRUE(tunnel);
  // The agent's own process is the parent, and cloudflared has to be its one child.
  std::map<pid_t, std::string> children = childrenOf(*tunnel);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children.begin()->second, "cloudflared");
  // noteAgentProcesses records the agent's pid but not its child's, so the child is noted
  // separately for the teardown.
  environment_.notePid(children.begin()->first);
}

TEST_F(InstallerE2ETest, FailedQuickInstallRestoresTheLocalInstall) {
  fs::remove_all(paths_.applicationSupportDirectory());
  // This working install is the state that the failed one has to bring back.
  install(TunnelMode::local);
  std::optional<pid_t> core = corePid();
  ASSERT_TRUE(core);
  {
    // A comment and an extra key are appended so that a rollback which rebuilt the file from known
    // settings, rather than putting its bytes back, would be noticed.
    std::ofstream edited(paths_.configurationFile(), std::ios::app);
    edited << "# kept by hand\nTESSEL_HAND_EDITED='yes'\n";
  }
  std::vector<std::optional<std::string>> before = managedFileBytes();
  // Both files have to be absent beforehand, so that the later comparison also proves that the
  // failed install left neither behind.
  ASSERT_FALSE(before[2]);  // no tunnel token
  ASSERT_FALSE(before[3]);  // no quick address
  // Set only after the local install has succeeded, so that the failure falls on the quick install
  // alone.
  standins::writeKnobs(environment_.standinStateFolder(), {{"kestrel", {{"component", {{"ready", false}}}}}});

  EXPECT_EQ(installFailure(TunnelMode::quick), config::L10n::text(kTunnelComponentInitializationFailed));

  EXPECT_EQ(managedFileBytes(), before);
  EXPECT_EQ(coreAgentStatus(), platform::AgentServiceStatus::enabled);
  EXPECT_EQ(tunnelAgentStatus(), platform::AgentServiceStatus::notRegistered);
  services::ServiceStatus status = controller_->status();
  EXPECT_TRUE(status.coreRegistered);
  EXPECT_TRUE(status.healthy);
  // The pid isn't compared with the earlier one, since the rollback may start the Core anew. What
  // counts is that the Core now running is the port's sole listener.
  std::optional<pid_t> restored = corePid();
  ASSERT_TRUE(restored);
  EXPECT_EQ(environment_.listeningPids(kTestIdentityPort), std::set<pid_t>{*restored});
}

TEST_F(InstallerE2ETest, ForeignListenerOnThePortLeavesTheServicesStopped) {
  std::optional<std::string> previous = readFile(paths_.configurationFile());
  // The descriptor stays open until the test ends, so the port is taken throughout the install.
  // Its owner is this test process, which is why getpid() is the one listener expected below.
  platform::FileDescriptor foreign = standins::testing::listenOn("127.0.0.1", kTestIdentityPort);

  EXPECT_EQ(installFailure(TunnelMode::local),
            config::ManagedRuntimeError::localConnectionInUse(false).what());

  EXPECT_EQ(coreAgentStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_EQ(tunnelAgentStatus(), platform::AgentServiceStatus::notRegistered);
  EXPECT_FALSE(corePid());
  EXPECT_EQ(environment_.listeningPids(kTestIdentityPort), std::set<pid_t>{::getpid()});
  // launchd printing no pid doesn't prove that the Core is gone, so the processes of this home are
  // searched by name too. The line feed belongs to the raw comm text, and a process that has ended
  // reads as "" and passes.
  for (pid_t pid : environment_.processesOfThisHome()) {
    EXPECT_NE(readFile(fs::path("/proc") / std::to_string(pid) / "comm").value_or(""), "kestrel\n") << pid;
  }
  // The conflict branch keeps the new configuration.
  std::optional<std::string> kept = readFile(paths_.configurationFile());
  // Unlike the failed quick install, which puts the old bytes back, this failure has to leave a
  // changed file.
  EXPECT_NE(kept, previous);
  EXPECT_EQ(environmentValues(paths_.configurationFile())["KESTREL_PORT"], "42372");
}

}  // namespace
}  // namespace tessel::install
