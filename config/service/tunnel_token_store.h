#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_paths.h"

namespace tessel::config {

// The longest Cloudflare Tunnel Token, in UTF-8 bytes.
inline constexpr std::size_t kMaximumTunnelTokenSize = 16384;

// The token `text` stands for: trimmed of blanks and line breaks, refused (ValidationError) when
// empty, when it still holds a line break or a control character (NUL included), or when longer
// than kMaximumTunnelTokenSize bytes.
std::string validatedTunnelToken(std::string_view text);

// Keeps the Cloudflare Tunnel Token of a named tunnel in the owner-only file tunnelTokenFile
// (the bare token, no line break) so a later installation can reuse it, and finds the token
// that cloudflared.env holds. Holds no token in memory; every call works on the files. The
// token is never logged.
struct TunnelTokenStore {
  AppPaths paths;

  bool operator==(const TunnelTokenStore&) const = default;

  // Validates `token` and saves it: the product folder is created when missing (the folders
  // above it with default permissions) and set to 0700, an item at the token path that is not a regular file (a link, dangling or not,
  // included) is refused, and the file is replaced atomically with mode 0600. Refusals throw
  // ValidationError and leave the file as it was; system failures throw std::system_error.
  void persist(std::string_view token) const;

  // The saved token; none when nothing exists at the token path. Refuses (ValidationError) a
  // link, an item that is not a regular file or belongs to another account, a file open to the
  // group or others, more than kMaximumTunnelTokenSize bytes or invalid UTF-8, and a content
  // that is no valid token. Checks are made on the opened descriptor.
  std::optional<std::string> storedToken() const;

  // The token under TUNNEL_TOKEN in cloudflared.env; none when the file does not exist or the
  // value is absent or blank. The file must be a regular file of the user's own, closed to
  // others, at most kMaximumConfigurationFileSize bytes of UTF-8, and the value a valid token.
  // Refusals throw ValidationError with texts that name the tunnel configuration.
  std::optional<std::string> activeTunnelToken() const;
};

}  // namespace tessel::config
