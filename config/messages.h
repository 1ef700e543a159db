#pragma once

#include <span>
#include <string_view>

namespace tessel::config {

// The user-facing English texts of the runtime configuration. Each is also its translation key
// in the Localizable.strings tables.

// The version shown when the bundle names none.
inline constexpr std::string_view kUnknownVersion = "Unknown version";

// Another program holds the Core's port.
inline constexpr std::string_view kLocalConnectionInUse =
    "Another application is using the connection required by the local service.";

// Another program holds the Core's port and stopping the services afterwards failed too.
inline constexpr std::string_view kLocalConnectionInUseRecoveryFailed =
    "Another application is using the connection required by the local service, and the "
    "background service could not be fully stopped.";

// The relay device file holds an empty member.
inline constexpr std::string_view kDeviceIdentityFileInvalid =
    "Device identity file is invalid. Pair again.";

// The relay device file cannot be used; %@ is the reason.
inline constexpr std::string_view kUnableToReadDeviceIdentity =
    "Unable to read device identity: %@";

// Editable service settings and the configuration controller (kestrel.env changes).

// The Core's port lies outside what a standard user may bind.
inline constexpr std::string_view kServicePortOutOfRange =
    "The service port for a standard user must be between 1024 and 65535.";

// The log level is not one of the four the Core knows.
inline constexpr std::string_view kLogLevelInvalid =
    "Log level must be debug, info, warn, or error.";

// The external browser's DevTools address is not an HTTP(S) or WS(S) URL with a host.
inline constexpr std::string_view kBrowserCDPAddressInvalid =
    "Browser CDP address must be a valid HTTP(S) or WS(S) address.";

// The external browser's DevTools address carries a user, a password or a fragment.
inline constexpr std::string_view kBrowserCDPAddressHasCredentialsOrFragment =
    "Browser CDP address cannot contain credentials or a fragment.";

// Browser automation is on with neither a browser to launch nor an external one to reach.
inline constexpr std::string_view kNoBrowserAndNoExternalCDP =
    "No supported Chrome, Chromium, or Microsoft Edge was detected and no external CDP is "
    "configured.";

// A profile id is empty, too long or holds other characters; %@ is the trimmed id.
inline constexpr std::string_view kInvalidCodingAgentProfileID =
    "Invalid Coding Agent profile ID: %@";

// Two profiles share an id; %@ is the id.
inline constexpr std::string_view kDuplicateCodingAgentProfileID =
    "Duplicate Coding Agent profile ID: %@";

// A built-in agent's profile uses another id; %@ the agent's name, then the id it needs.
inline constexpr std::string_view kBuiltInCodingAgentProfileID =
    "Built-in Coding Agent %@ must use profile ID %@.";

// A custom profile uses the id of a built-in agent; %@ is the id.
inline constexpr std::string_view kCustomCodingAgentProfileIDReserved =
    "Custom Coding Agent profile ID %@ is reserved.";

// An enabled profile's adapter cannot be found; %@ the id, then what is missing.
inline constexpr std::string_view kCodingAgentUnavailable = "%@ is unavailable: %@.";

// Coding agents are on while every profile is off.
inline constexpr std::string_view kEnableOneCodingAgentProfile =
    "Enable at least one Coding Agent profile.";

// The default profile names no profile, or a disabled one while coding agents are on.
inline constexpr std::string_view kDefaultCodingAgentProfileNotEnabled =
    "The default Coding Agent profile must reference an enabled profile.";

// A coding-agent change with other keys, or a stored configuration that cannot be read.
inline constexpr std::string_view kUnableToReadCodingAgentConfiguration =
    "Unable to read Coding Agent configuration.";

// Browser automation was turned on with no browser installed.
inline constexpr std::string_view kNoSupportedBrowserDetected =
    "No supported Chrome, Chromium, or Microsoft Edge browser was detected.";

// The stored kestrel.env is not UTF-8 text.
inline constexpr std::string_view kKestrelConfigurationNotUtf8 =
    "Kestrel configuration is not valid UTF-8 text.";

// The Core did not start with the new file but did with the old one; %@ the first start's error.
inline constexpr std::string_view kRestoredPreviousConfiguration =
    "Failed to start the new configuration; restored the previous configuration: %@";

// The Core did not start with the new file, and putting back the old one failed too; %@ is the
// later error.
inline constexpr std::string_view kRestoringPreviousConfigurationFailed =
    "Failed to start the new configuration, and validation after restoring the old configuration "
    "also failed: %@";

// The KEY=VALUE rewriter, the guarded read and atomic write of kestrel.env, the tunnel token.

// The update names keys the app may not set; %@ lists them, sorted, joined by ", ".
inline constexpr std::string_view kConfigurationKeysNotModifiable =
    "Contains configuration keys that the GUI is not allowed to modify: %@";

// The removal names keys the app may not remove; %@ lists them, sorted, joined by ", ".
inline constexpr std::string_view kConfigurationKeysNotRemovable =
    "Contains configuration keys that the GUI is not allowed to remove: %@";

// One key is both set and removed by the same change.
inline constexpr std::string_view kConfigurationKeyUpdatedAndRemoved =
    "The same configuration key cannot be updated and removed at the same time.";

// A value would end its line early and smuggle further assignments into the file.
inline constexpr std::string_view kConfigurationValueBreaksLine =
    "A configuration value cannot contain a line break or a NUL character.";

// The rewritten configuration would not be UTF-8 text.
inline constexpr std::string_view kUnableToEncodeKestrelConfiguration =
    "Unable to encode the Kestrel configuration file.";

// kestrel.env (or cloudflared.env) is a link or not a regular file.
inline constexpr std::string_view kKestrelConfigurationNotRegularFile =
    "Kestrel configuration must be a regular file, not a symbolic link.";

// kestrel.env (or cloudflared.env) belongs to another account.
inline constexpr std::string_view kKestrelConfigurationForeignOwner =
    "Kestrel configuration file does not belong to the current user.";

// kestrel.env (or cloudflared.env) is open to the group or others.
inline constexpr std::string_view kKestrelConfigurationPermissionsTooBroad =
    "Kestrel configuration file permissions are too broad. Restore them to 0600 first.";

// The temporary file of an atomic replacement could not be made.
inline constexpr std::string_view kUnableToCreateTemporaryKestrelConfiguration =
    "Unable to create the temporary Kestrel configuration file.";

// The rename over kestrel.env failed; %@ is the system's text for the error.
inline constexpr std::string_view kUnableToReplaceKestrelConfiguration =
    "Unable to atomically replace Kestrel configuration: %@";

// The tunnel token is empty after trimming.
inline constexpr std::string_view kTunnelTokenEmpty = "Cloudflare Tunnel Token cannot be empty.";

// The tunnel token holds a line feed or carriage return inside.
inline constexpr std::string_view kTunnelTokenNotSingleLine =
    "Cloudflare Tunnel Token must be a single line of text.";

// The tunnel token is longer than 16,384 bytes.
inline constexpr std::string_view kTunnelTokenInvalidLength =
    "Cloudflare Tunnel Token has an invalid length.";

// The token file is a link, not a regular file, or another account's.
inline constexpr std::string_view kTunnelTokenPathNotSecure =
    "The saved Tunnel Token path is not a secure regular file.";

// The tunnel token is not UTF-8 text.
inline constexpr std::string_view kUnableToEncodeTunnelToken =
    "Unable to encode the Cloudflare Tunnel Token.";

// The token file is open to the group or others.
inline constexpr std::string_view kTunnelTokenPermissionsUnsafe =
    "The saved Tunnel Token permissions are unsafe; only the current user should be able to read "
    "it.";

// The token file is too long or not UTF-8.
inline constexpr std::string_view kTunnelTokenFormatInvalid =
    "The saved Tunnel Token format is invalid.";

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> configMessages();

}  // namespace tessel::config
