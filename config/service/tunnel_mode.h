#pragma once

#include <filesystem>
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

// The tunnel mode that the bytes of a cloudflared.env configure: KESTREL_TUNNEL_MODE (empty when
// absent) trimmed of blanks and line breaks and lower-cased; "none" is local, "quick" and
// "named" are themselves, every other value (the empty one included) is local. Bytes that are
// not UTF-8 throw ValidationError "Kestrel configuration is not valid UTF-8 text." (looked up).
TunnelMode tunnelModeFromEnvironmentText(std::string_view bytes);

// The tunnel mode of the cloudflared.env at `file`; local when nothing is there. The file is read
// whatever its owner and mode, but only as a regular file reached without a link, without
// waiting for a named pipe's writer and up to kMaximumConfigurationFileSize: anything else throws
// std::system_error at once (platform::GuardedReadTooLarge for a larger file), as does a file
// that cannot be read; bytes that are not UTF-8 throw as tunnelModeFromEnvironmentText does.
TunnelMode readTunnelMode(const std::filesystem::path& file);

}  // namespace tessel::config
