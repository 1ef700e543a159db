/*
 * Captures shared owners of the log and runner, so both live at least as long as the returned
 * function.
 */
#include "platform/folder_opener.h"

#include "platform/desktop_open.h"

namespace tessel::platform {

FolderOpener liveFolderOpener(std::shared_ptr<SystemLog> log,
                              std::shared_ptr<ProcessRunner> runner) {
  return [log = std::move(log), runner = std::move(runner)](const std::filesystem::path& folder) {
    openOnDesktop(*log, *runner, folder.string());
  };
}

}  // namespace tessel::platform
