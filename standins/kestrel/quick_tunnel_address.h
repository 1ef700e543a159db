#pragma once

#include <string_view>

#include "install/installer_files.h"

namespace tessel::standins {

// The file in the product's private folder into which the Core's tunnel writes the temporary
// public address of a quick tunnel (one https URL and a line feed); the installer reads it back.
inline constexpr std::string_view kQuickTunnelURLFileName = install::kQuickTunnelURLFileName;

// The host suffix under which the Cloudflare tunnel service hands out quick-tunnel addresses: a
// dot and the service's domain. The installer accepts an address only when its host ends with
// exactly this text, so the stand-in tunnel hands out the installer's own constant.
inline constexpr std::string_view kQuickTunnelHostSuffix = install::kQuickTunnelHostSuffix;

}  // namespace tessel::standins
