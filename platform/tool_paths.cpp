/*
 * Gathers the tool paths fixed by the build configuration into one value; nothing is searched for
 * at run time, nor is it checked here that a tool exists.
 */
#include "platform/tool_paths.h"

#include "tessel_build_config.h"

namespace tessel::platform {

ToolPaths buildToolPaths() {
  return ToolPaths{.lsof = TESSEL_LSOF_PATH,
                   .ps = TESSEL_PS_PATH,
                   .launchctl = TESSEL_LAUNCHCTL_PATH,
                   .codesign = TESSEL_CODESIGN_PATH,
                   .hdiutil = TESSEL_HDIUTIL_PATH,
                   .ditto = TESSEL_DITTO_PATH,
                   .plutil = TESSEL_PLUTIL_PATH,
                   .open = TESSEL_OPEN_PATH};
}

}  // namespace tessel::platform
