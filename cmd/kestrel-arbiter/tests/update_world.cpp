/*
 * Builds a whole update scenario for tests: an installed app whose Core, and on request a Tunnel,
 * run as launchd agents, are then frozen and have an update staged over them. Construction writes
 * the configuration, installs cloudflared when a Tunnel is wanted and fills in the staging
 * request, but starts no agent. openInstalledApp brings the services up; stage then takes them
 * down, writes the freeze record and hands over to the staging library. stage reads the live pids
 * from launchd, so it belongs after openInstalledApp. Waits for processes have a deadline and
 * throw std::runtime_error when it passes.
 */
#include "cmd/kestrel-arbiter/tests/update_world.h"

#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>

#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/loopback_port.h"
#include "platform/child_process.h"
#include "platform/info_plist.h"
#include "platform/process_runner.h"
#include "platform/tool_paths.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::arbitercmd::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeServiceState(const config::AppPaths& paths, const base::Json& record) {
  tessel::testing::writeFile(paths.updateServiceStateFile(), record.dump(), 0600);
}

// A refused connection, a timeout and any status other than 200 all count as "not yet", so this
// can be polled while the Core starts. The short timeouts keep one stuck attempt from using up the
// caller's whole wait.
bool coreAnswers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(2s);
  auto response = client.Get("/healthz");
  return response && response->status == 200;
}

// A quick Tunnel in front of the Core on `port`, and the managed cloudflared in the store.
void prepareTunnel(const config::AppPaths& paths, int port) {
  tessel::testing::writeFile(paths.tunnelEnvironmentFile(),
                             standins::testing::renderEnvironmentFile(
                                 {{"KESTREL_TUNNEL_MODE", "quick"},
                                  {"KESTREL_TUNNEL_TARGET", "http://127.0.0.1:" + std::to_string(port)}}),
                             0600);
  // The installed bundle's own Core program does the install, so the bundle must already be
  // assembled. A failure throws here, before any test step depends on the Tunnel.
  auto run = platform::LiveProcessRunner().run(
      paths.coreExecutable().string(),
      {"component", "install", "cloudflared", "--runtime-root", paths.applicationSupportDirectory().string(), "--json"},
      {}, 30.0);
  if (run.status != 0) throw std::runtime_error("cloudflared install failed: " + run.output);
}

}  // namespace

// Members are initialised in the order the class declares them, and later ones read earlier ones:
// paths needs the bundles' home and request, and labels needs the identity in paths. Reordering
// the declarations would read unconstructed members.
UpdateWorld::UpdateWorld(const fs::path& arbiter, const WorldSetup& setup)
    : bundles(arbiter, setup.installedKnobs, setup.newKnobs),
      paths{bundles.home, bundles.request.installedApp, config::DesktopProductIdentity::test()},
      labels(config::AgentLabels::forNamespace(paths.productIdentity.productNamespace)),
      port(tessel::testing::freeLoopbackPort()),
      tunnel(setup.tunnel) {
  standins::testing::writeCoreConfiguration(paths, port, std::string(64, 'e'));
  if (tunnel) prepareTunnel(paths, port);
  bundles.request.healthURL = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
  // The request describes the app as running and the Core as enabled before either is started;
  // openInstalledApp makes that true.
  bundles.request.appWasRunning = true;
  bundles.request.coreWasEnabled = true;
  bundles.request.tunnelEnabled = tunnel;
}

void UpdateWorld::openInstalledApp() {
  // Written before the app is opened, so the enabled services are already on record when it
  // starts.
  writeServiceState(paths, {{"schema_version", 1}, {"core_enabled", true}, {"tunnel_enabled", tunnel}});
  openApp();
  // The pid test comes first, so no HTTP request is made until launchd shows a Core process. A
  // Tunnel counts as up once it has a pid; its traffic is not tested.
  auto servicesUp = [&] { return corePid() > 0 && coreAnswers(port) && (!tunnel || tunnelPid() > 0); };
  if (!tessel::testing::LaunchdTestEnvironment::waitUntil(servicesUp, 60s)) {
    throw std::runtime_error("the installed app's services never came up");
  }
}

void UpdateWorld::openApp() {
  platform::ChildProcessRequest open;
  open.executable = platform::buildToolPaths().open;
  // -g leaves the app in the background, -n starts a new instance even if one is running, and what
  // follows --args goes to the app itself.
  open.arguments = {"-g", "-n", paths.appBundle.string(), "--args", "--background"};
  open.deadline = std::chrono::steady_clock::now() + 30s;
  if (platform::runChildProcess(open).status != 0) throw std::runtime_error("open failed");
}

void UpdateWorld::quitApp() {
  // Processes are ended one after another, each with its own 15 seconds. An app running from
  // another bundle path is left alone.
  for (pid_t pid : appProcessesOf(paths.appBundle)) {
    ::kill(pid, SIGTERM);
    if (!tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return launchd.isGone(pid); }, 15s)) {
      throw std::runtime_error("the app did not quit");
    }
  }
}

// The pid has to be read before this call, because launchd no longer shows one for an agent that
// is booted out. With pid 0 there is nothing to wait for and the call returns right after bootout.
void UpdateWorld::bootOut(const std::string& label, pid_t pid) {
  launchd.launchctl({"bootout", launchd.target(label)});
  if (pid > 0 && !tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return launchd.isGone(pid); }, 15s)) {
    throw std::runtime_error("the old " + label + " did not exit");
  }
}

updateengine::Transaction UpdateWorld::stage(const FreezeFault& fault) {
  const pid_t oldTunnel = tunnelPid();
  const pid_t oldCore = corePid();
  // The Tunnel goes first, so it is not left forwarding to a Core that has already exited.
  if (tunnel) bootOut(labels.tunnel, oldTunnel);
  if (!fault.oldCoreKept) bootOut(labels.core, oldCore);
  // The record is written after the bootouts, so the pids in it belong to processes already gone,
  // unless a fault keeps the Core. With oldCoreRecorded false and an old Core at pid 4321, the
  // wait is still on 4321 but the record says 0.
  writeServiceState(paths, {{"schema_version", 1},
                            {"core_enabled", true},
                            {"tunnel_enabled", tunnel},
                            {"product_namespace", paths.productIdentity.productNamespace},
                            {"source_commit", kSourceCommit},
                            {"update_locked", !fault.unlocked},
                            {"old_core_pid", fault.oldCoreRecorded ? oldCore : 0},
                            {"old_tunnel_pid", oldTunnel}});
  return bundles.stage();
}

pid_t UpdateWorld::corePid() { return launchd.printedPid(labels.core).value_or(0); }

pid_t UpdateWorld::tunnelPid() { return launchd.printedPid(labels.tunnel).value_or(0); }

std::vector<pid_t> UpdateWorld::appProcessesOf(const fs::path& bundle) const {
  std::vector<pid_t> found;
  fs::path program = bundle / "Contents" / "MacOS" / paths.productIdentity.displayName;
  for (pid_t pid : launchd.processesOfThisHome()) {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    // A process that exits between the listing and this read gives an error and is skipped. The
    // link holds the program's resolved path, so `bundle` must be given without symlinks to match.
    if (!error && exe == program) found.push_back(pid);
  }
  return found;
}

// A plist without the member gives an empty string, which equals neither test commit.
std::string UpdateWorld::commitOf(const fs::path& bundle) {
  return base::stringMember(platform::readInfoPlist(bundle / "Contents" / "Info.plist"), "TesselSourceCommit")
      .value_or("");
}

}  // namespace tessel::arbitercmd::testing
