#pragma once

#include <optional>
#include <string_view>

namespace tessel::config {

// How the Core reaches the internet; stored as its raw value under KESTREL_TUNNEL_MODE.
enum class TunnelMode {
  // No tunnel ("none").
  local,
  // A quick tunnel, which needs no token ("quick").
  quick,
  // A named tunnel on the user's own domain, run with the Cloudflare Tunnel Token ("named").
  named,
};

// The mode whose raw value is exactly `raw`; none for any other text ("local" included).
std::optional<TunnelMode> tunnelModeFromRawValue(std::string_view raw);

// The word that stores `mode`.
std::string_view rawValue(TunnelMode mode);

}  // namespace tessel::config
