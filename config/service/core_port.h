#pragma once

#include "config/product_identity.h"

namespace tessel::config {

// The Core's port for the production identity and for the test identity, so that the two can
// run side by side.
inline constexpr int kProductionCorePort = 42371;
inline constexpr int kTestCorePort = 42372;
// The port of a plain Core: any other identity, and a kestrel.env without KESTREL_PORT.
inline constexpr int kDefaultCorePort = 8765;

// The port the installer gives the Core of `identity`.
int corePort(const DesktopProductIdentity& identity);

}  // namespace tessel::config
