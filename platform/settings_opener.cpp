/*
 * Builds a callable that shares ownership of the log and runner, so both last as long as any copy
 * of it.
 */
#include "platform/settings_opener.h"

#include "platform/desktop_open.h"

namespace tessel::platform {

SettingsOpener liveSettingsOpener(std::shared_ptr<SystemLog> log,
                                  std::shared_ptr<ProcessRunner> runner) {
  return [log = std::move(log), runner = std::move(runner)](const std::string& address) {
    openOnDesktop(*log, *runner, address);
  };
}

}  // namespace tessel::platform
