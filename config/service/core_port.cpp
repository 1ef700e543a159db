/*
 * Maps a product identity to its Core's port by equality, with the plain Core's port as fallback.
 */
#include "config/service/core_port.h"

namespace tessel::config {

int corePort(const DesktopProductIdentity& identity) {
  if (identity == DesktopProductIdentity::test()) return kTestCorePort;
  if (identity == DesktopProductIdentity::production()) return kProductionCorePort;
  return kDefaultCorePort;
}

}  // namespace tessel::config
