// The main program of the end-to-end tests' app bundles, in place of the app: what the app does
// first at every start, the update client's prepareStartup with the live services of the bundle
// it runs from, and then nothing. SIGTERM or SIGINT ends it at any moment, as they end the app.
// Each start that finishes appends one line to <private folder>/first-starts.log: the bundle's
// commit and "true", "false" or the error; its system log lines go to
// $HOME/first-start-diagnostics.log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "config/app_paths.h"
#include "config/deployment_metadata.h"
#include "platform/environment.h"
#include "platform/main_bundle.h"
#include "update/first_start.h"
#include "update/update_error.h"
#include "update/update_settings.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tessel;

// Drives the start on a manual executor whose clock follows the real one.
std::string runFirstStart(const config::AppPaths& paths) {
  update::UpdateSettings settings =
      update::liveUpdateSettings(platform::Environment::live(paths.appBundle), nullptr);
  base::ManualExecutor executor;
  executor.setOutsideWorkTimeout(600s);
  base::SpawnHandle<bool> handle =
      base::spawn(executor, update::TesselAppUpdate::prepareStartup(paths, settings));
  executor.runUntilIdle();
  while (!handle.done()) {
    std::this_thread::sleep_for(20ms);
    executor.advance(20ms);
  }
  try {
    return handle.result() ? "true" : "false";
  } catch (const update::TesselUpdateError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  }
}

}  // namespace

int main() {
  // Blocked before any other thread starts, so that only the stopper takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  std::thread([stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::_Exit(0);
  }).detach();

  std::optional<fs::path> bundle = platform::bundleContainingExecutable(fs::read_symlink("/proc/self/exe"));
  const char* home = std::getenv("HOME");
  if (!bundle || home == nullptr) return 2;
  config::AppPaths paths{home, *bundle, config::DesktopProductIdentity::test()};
  // The system log's lines, kept for a test to read.
  int diagnostics = ::open((fs::path(home) / "first-start-diagnostics.log").c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (diagnostics >= 0) ::dup2(diagnostics, STDERR_FILENO);
  std::string commit = config::TesselDeploymentMetadata::parse(
                           platform::makeBundleAt(*bundle)->infoDictionary())
                           .sourceCommit;
  std::string result = runFirstStart(paths);
  std::ofstream(paths.applicationSupportDirectory() / "first-starts.log", std::ios::app)
      << commit << " " << result << "\n";

  for (;;) ::pause();
}
