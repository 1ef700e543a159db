#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config/messages.h"

namespace tessel::config {

// The largest configuration file (kestrel.env, cloudflared.env) read for use by the app.
inline constexpr std::size_t kMaximumConfigurationFileSize = 4 * 1024 * 1024;

// The messages (translation keys) a guarded read refuses a file with.
struct PrivateFileRefusals {
  // Not a regular file, or a symbolic link.
  std::string_view notRegularFile;
  // Owned by another account than the real user.
  std::string_view foreignOwner;
  // Open to the group or others (any bit of 077).
  std::string_view permissionsTooBroad;
};

// The refusals of the Core's configuration files.
inline constexpr PrivateFileRefusals kKestrelConfigurationRefusals{
    kKestrelConfigurationNotRegularFile, kKestrelConfigurationForeignOwner,
    kKestrelConfigurationPermissionsTooBroad};

// The whole content of `file`, which must be a regular file reached without a link at its last
// component, owned by the effective user and closed to group and others (the owner's own bits do
// not matter), checked on the opened descriptor so that a swap after the check cannot slip in; a
// named pipe is refused at once. A refusal throws ValidationError with the looked-up message;
// a missing file and other system failures throw std::system_error, more than maxBytes
// platform::GuardedReadTooLarge.
std::string readOwnerOnlyRegularFile(const std::filesystem::path& file, std::size_t maxBytes,
                                     const PrivateFileRefusals& refusals);

// The whole content of `file`, whatever its owner and mode; none for anything but a readable
// regular file reached without a link at its last component and holding at most
// kMaximumConfigurationFileSize bytes. A named pipe gives none at once instead of waiting for a
// writer.
std::optional<std::string> readRegularFile(const std::filesystem::path& file);

// The bytes of the Core's configuration file before a rewrite: readOwnerOnlyRegularFile with
// the Kestrel configuration refusals and kMaximumConfigurationFileSize.
std::string readPrivateRegularFile(const std::filesystem::path& file);

// Replaces `target` with `data`, owner-only (0600), so that readers see the old file or the
// whole new one: a temporary sibling ".<name>.tmp.<UUID>" created exclusively without following
// links, flushed, renamed over the target, and the folder flushed; a missing folder holding the
// target is created with mode 0700, missing folders above it with default permissions. Throws ValidationError when the temporary cannot be made or the rename fails
// (with the system's text); other failures pass on as std::system_error. No temporary is left
// behind.
void writePrivateAtomically(const std::string& data, const std::filesystem::path& target);

}  // namespace tessel::config
