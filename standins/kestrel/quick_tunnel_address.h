#pragma once

#include <string_view>

namespace tessel::standins {

// The file in the product's private folder into which the Core's tunnel writes the temporary
// public address of a quick tunnel (one https URL and a line feed); the installer reads it back.
inline constexpr std::string_view kQuickTunnelURLFileName = "quick-tunnel-url.txt";

// The host suffix under which the Cloudflare tunnel service hands out quick-tunnel addresses: a
// dot and the service's domain. An address counts as a quick tunnel's only when its host ends
// with exactly this text (compared case-sensitively).
inline constexpr std::string_view kQuickTunnelHostSuffix = ".trycloudflare.com";

}  // namespace tessel::standins
