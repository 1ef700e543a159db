#pragma once

#include <string_view>

namespace tessel::config {

// The host suffix under which the Cloudflare tunnel service hands out quick-tunnel addresses: a
// dot and the service's domain, compared case-sensitively with the end of the host. The
// installer accepts an address only with it, and the stand-in tunnel hands out addresses under it.
inline constexpr std::string_view kQuickTunnelHostSuffix = ".trycloudflare.com";

}  // namespace tessel::config
