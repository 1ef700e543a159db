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
#include "platform/tool_paths.h"
#include "standins/testing/test_core_configuration.h"

namespace tessel::arbitercmd::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void writeServiceState(const config::AppPaths& paths, const base::Json& record) {
  tessel::testing::writeFile(paths.updateServiceStateFile(), record.dump(), 0600);
}

bool coreAnswers(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2s);
  client.set_read_timeout(2s);
  auto response = client.Get("/healthz");
  return response && response->status == 200;
}

}  // namespace

UpdateWorld::UpdateWorld(const fs::path& arbiter)
    : bundles(arbiter),
      paths{bundles.home, bundles.request.installedApp, config::DesktopProductIdentity::test()},
      labels(config::AgentLabels::forNamespace(paths.productIdentity.productNamespace)),
      port(tessel::testing::freeLoopbackPort()) {
  standins::testing::writeCoreConfiguration(paths, port, std::string(64, 'e'));
  bundles.request.healthURL = "http://127.0.0.1:" + std::to_string(port) + "/healthz";
  bundles.request.appWasRunning = true;
  bundles.request.coreWasEnabled = true;
}

void UpdateWorld::openInstalledApp() {
  writeServiceState(paths, {{"schema_version", 1}, {"core_enabled", true}, {"tunnel_enabled", false}});
  platform::ChildProcessRequest open;
  open.executable = platform::buildToolPaths().open;
  open.arguments = {"-g", "-n", paths.appBundle.string(), "--args", "--background"};
  open.deadline = std::chrono::steady_clock::now() + 30s;
  if (platform::runChildProcess(open).status != 0) throw std::runtime_error("open failed");
  if (!tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return corePid() > 0 && coreAnswers(port); }, 60s)) {
    throw std::runtime_error("the installed app's Core never answered");
  }
}

updateengine::Transaction UpdateWorld::stage() {
  pid_t oldCore = corePid();
  launchd.launchctl({"bootout", launchd.target(labels.core)});
  if (oldCore > 0 && !tessel::testing::LaunchdTestEnvironment::waitUntil([&] { return launchd.isGone(oldCore); }, 15s)) {
    throw std::runtime_error("the old Core did not exit");
  }
  writeServiceState(paths, {{"schema_version", 1},
                            {"core_enabled", true},
                            {"tunnel_enabled", false},
                            {"product_namespace", paths.productIdentity.productNamespace},
                            {"source_commit", kSourceCommit},
                            {"update_locked", true},
                            {"old_core_pid", oldCore}});
  return bundles.stage();
}

pid_t UpdateWorld::corePid() { return launchd.printedPid(labels.core).value_or(0); }

std::vector<pid_t> UpdateWorld::appProcessesOf(const fs::path& bundle) const {
  std::vector<pid_t> found;
  fs::path program = bundle / "Contents" / "MacOS" / paths.productIdentity.displayName;
  for (pid_t pid : launchd.processesOfThisHome()) {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && exe == program) found.push_back(pid);
  }
  return found;
}

std::string UpdateWorld::commitOf(const fs::path& bundle) {
  return base::stringMember(platform::readInfoPlist(bundle / "Contents" / "Info.plist"), "TesselSourceCommit")
      .value_or("");
}

}  // namespace tessel::arbitercmd::testing
