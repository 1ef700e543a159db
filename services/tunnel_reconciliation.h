#pragma once

#include <string_view>

#include "config/service/tunnel_mode.h"

namespace tessel::services {

// The tunnel mode that the bytes of a cloudflared.env configure: KESTREL_TUNNEL_MODE (empty when
// absent) trimmed of blanks and line breaks and lower-cased; "none" is local, "quick" and
// "named" are themselves, every other value (the empty one included) is local. Bytes that are
// not UTF-8 throw config::ValidationError "Kestrel configuration is not valid UTF-8 text."
// (looked up).
config::TunnelMode tunnelModeFromEnvironmentText(std::string_view bytes);

}  // namespace tessel::services
