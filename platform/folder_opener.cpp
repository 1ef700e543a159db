#include "platform/folder_opener.h"

#include <cstdlib>
#include <exception>
#include <string>

namespace tessel::platform {
namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
constexpr double kXdgOpenTimeoutSeconds = 10;

}  // namespace

FolderOpener liveFolderOpener(std::shared_ptr<SystemLog> log, std::shared_ptr<ProcessRunner> runner) {
  return [log = std::move(log), runner = std::move(runner)](const std::filesystem::path& folder) {
    log->log("Opening " + folder.string());
    // Without a desktop there is nothing to show the folder on; the log line is all.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    try {
      ProcessExecution execution = runner->run(kXdgOpen, {folder.string()}, {}, kXdgOpenTimeoutSeconds);
      if (execution.status != 0) {
        log->log("xdg-open " + folder.string() + " exited " + std::to_string(execution.status));
      }
    } catch (const std::exception& error) {
      log->log("xdg-open " + folder.string() + " could not run: " + error.what());
    } catch (...) {
      log->log("xdg-open " + folder.string() + " could not run");
    }
  };
}

}  // namespace tessel::platform
