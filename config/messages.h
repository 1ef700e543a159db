#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the runtime configuration. Each is also its translation key
// in the Localizable.strings tables.
#define TESSEL_CONFIG_MESSAGES(X)                                                                  \
  /* The version shown when the bundle names none. */                                              \
  X(kUnknownVersion, "Unknown version")                                                            \
  /* An error that carries no description of its own. */                                           \
  X(kUnknownError, "Unknown error")                                                                \
  /* Another program holds the Core's port. */                                                     \
  X(kLocalConnectionInUse,                                                                         \
    "Another application is using the connection required by the local service.")                  \
  /* Another program holds the Core's port and stopping the services afterwards failed too. */     \
  X(kLocalConnectionInUseRecoveryFailed,                                                           \
    "Another application is using the connection required by the local service, and the "          \
    "background service could not be fully stopped.")                                              \
  /* The relay device file holds an empty member. */                                               \
  X(kDeviceIdentityFileInvalid, "Device identity file is invalid. Pair again.")                    \
  /* The relay device file cannot be used; %@ is the reason. */                                    \
  X(kUnableToReadDeviceIdentity, "Unable to read device identity: %@")                             \
  /* The reasons a relay device file cannot be used, each filled into                              \
     kUnableToReadDeviceIdentity. */                                                               \
  /* Something other than a regular file lies at the device file's path. */                        \
  X(kDeviceFileNotRegularFile, "The device file is not a regular file.")                           \
  /* The device file is not JSON text, or far too large to be one. */                              \
  X(kDeviceFileNotInCorrectFormat,                                                                 \
    "The data couldn't be read because it isn't in the correct format.")                           \
  /* The device file holds JSON that is not an object. */                                          \
  X(kDeviceFileNotJSONObject, "The data couldn't be read because it isn't a JSON object.")         \
  /* The device file lacks a member; %@ is its name. */                                            \
  X(kDeviceFileMemberMissing, "The data couldn't be read because the member \"%@\" is missing.")   \
  /* A member of the device file is not a string; %@ is its name. */                               \
  X(kDeviceFileMemberNotString,                                                                    \
    "The data couldn't be read because the member \"%@\" is not a string.")                        \
  /* Editable service settings and the configuration controller (kestrel.env changes). */          \
  /* The Core's port lies outside what a standard user may bind. */                                \
  X(kServicePortOutOfRange,                                                                        \
    "The service port for a standard user must be between 1024 and 65535.")                        \
  /* The log level is not one of the four the Core knows. */                                       \
  X(kLogLevelInvalid, "Log level must be debug, info, warn, or error.")                            \
  /* The external browser's DevTools address is not an HTTP(S) or WS(S) URL with a host. */        \
  X(kBrowserCDPAddressInvalid, "Browser CDP address must be a valid HTTP(S) or WS(S) address.")    \
  /* The external browser's DevTools address carries a user, a password or a fragment. */          \
  X(kBrowserCDPAddressHasCredentialsOrFragment,                                                    \
    "Browser CDP address cannot contain credentials or a fragment.")                               \
  /* Browser automation is on with neither a browser to launch nor an external one to reach. */    \
  X(kNoBrowserAndNoExternalCDP,                                                                    \
    "No supported Chrome, Chromium, or Microsoft Edge was detected and no external CDP is "        \
    "configured.")                                                                                 \
  /* A profile id is empty, too long or holds other characters; %@ is the trimmed id. */           \
  X(kInvalidCodingAgentProfileID, "Invalid Coding Agent profile ID: %@")                           \
  /* Two profiles share an id; %@ is the id. */                                                    \
  X(kDuplicateCodingAgentProfileID, "Duplicate Coding Agent profile ID: %@")                       \
  /* A built-in agent's profile uses another id; %@ the agent's name, then the id it needs. */     \
  X(kBuiltInCodingAgentProfileID, "Built-in Coding Agent %@ must use profile ID %@.")              \
  /* A custom profile uses the id of a built-in agent; %@ is the id. */                            \
  X(kCustomCodingAgentProfileIDReserved, "Custom Coding Agent profile ID %@ is reserved.")         \
  /* An enabled profile's adapter cannot be found; %@ the id, then what is missing. */             \
  X(kCodingAgentUnavailable, "%@ is unavailable: %@.")                                             \
  /* Coding agents are on while every profile is off. */                                           \
  X(kEnableOneCodingAgentProfile, "Enable at least one Coding Agent profile.")                     \
  /* The default profile names no profile, or a disabled one while coding agents are on. */        \
  X(kDefaultCodingAgentProfileNotEnabled,                                                          \
    "The default Coding Agent profile must reference an enabled profile.")                         \
  /* A coding-agent change with other keys, or a stored configuration that cannot be read. */      \
  X(kUnableToReadCodingAgentConfiguration, "Unable to read Coding Agent configuration.")           \
  /* Browser automation was turned on with no browser installed. */                                \
  X(kNoSupportedBrowserDetected,                                                                   \
    "No supported Chrome, Chromium, or Microsoft Edge browser was detected.")                      \
  /* The stored kestrel.env is not UTF-8 text. */                                                  \
  X(kKestrelConfigurationNotUtf8, "Kestrel configuration is not valid UTF-8 text.")                \
  /* The Core did not start with the new file but did with the old one; %@ the first start's       \
     error. */                                                                                     \
  X(kRestoredPreviousConfiguration,                                                                \
    "Failed to start the new configuration; restored the previous configuration: %@")              \
  /* The Core did not start with the new file, and putting back the old one failed too; %@ is      \
     the later error. */                                                                           \
  X(kRestoringPreviousConfigurationFailed,                                                         \
    "Failed to start the new configuration, and validation after restoring the old configuration " \
    "also failed: %@")                                                                             \
  /* The KEY=VALUE rewriter, the guarded read and atomic write of kestrel.env, the tunnel          \
     token. */                                                                                     \
  /* The update names keys the app may not set; %@ lists them, sorted, joined by ", ". */          \
  X(kConfigurationKeysNotModifiable,                                                               \
    "Contains configuration keys that the GUI is not allowed to modify: %@")                       \
  /* The removal names keys the app may not remove; %@ lists them, sorted, joined by ", ". */      \
  X(kConfigurationKeysNotRemovable,                                                                \
    "Contains configuration keys that the GUI is not allowed to remove: %@")                       \
  /* One key is both set and removed by the same change. */                                        \
  X(kConfigurationKeyUpdatedAndRemoved,                                                            \
    "The same configuration key cannot be updated and removed at the same time.")                  \
  /* A value would end its line early and smuggle further assignments into the file. */            \
  X(kConfigurationValueBreaksLine,                                                                 \
    "A configuration value cannot contain a line break or a NUL character.")                       \
  /* The rewritten configuration would not be UTF-8 text. */                                       \
  X(kUnableToEncodeKestrelConfiguration, "Unable to encode the Kestrel configuration file.")       \
  /* kestrel.env is a link or not a regular file. */                                               \
  X(kKestrelConfigurationNotRegularFile,                                                           \
    "Kestrel configuration must be a regular file, not a symbolic link.")                          \
  /* kestrel.env belongs to another account. */                                                    \
  X(kKestrelConfigurationForeignOwner,                                                             \
    "Kestrel configuration file does not belong to the current user.")                             \
  /* kestrel.env is open to the group or others. */                                                \
  X(kKestrelConfigurationPermissionsTooBroad,                                                      \
    "Kestrel configuration file permissions are too broad. Restore them to 0600 first.")           \
  /* The temporary file of an atomic replacement could not be made. */                             \
  X(kUnableToCreateTemporaryKestrelConfiguration,                                                  \
    "Unable to create the temporary Kestrel configuration file.")                                  \
  /* The rename over kestrel.env failed; %@ is the system's text for the error. */                 \
  X(kUnableToReplaceKestrelConfiguration,                                                          \
    "Unable to atomically replace Kestrel configuration: %@")                                      \
  /* kestrel.env or cloudflared.env holds more than the app reads; %@ is its path. */              \
  X(kConfigurationFileTooLarge, "The configuration file is too large: %@")                         \
  /* The tunnel token is empty after trimming. */                                                  \
  X(kTunnelTokenEmpty, "Cloudflare Tunnel Token cannot be empty.")                                 \
  /* The tunnel token holds a line feed or carriage return inside. */                              \
  X(kTunnelTokenNotSingleLine, "Cloudflare Tunnel Token must be a single line of text.")           \
  /* The tunnel token is longer than 16,384 bytes. */                                              \
  X(kTunnelTokenInvalidLength, "Cloudflare Tunnel Token has an invalid length.")                   \
  /* The token file is a link, not a regular file, or another account's. */                        \
  X(kTunnelTokenPathNotSecure, "The saved Tunnel Token path is not a secure regular file.")        \
  /* The tunnel token is not UTF-8 text. */                                                        \
  X(kUnableToEncodeTunnelToken, "Unable to encode the Cloudflare Tunnel Token.")                   \
  /* The token file is open to the group or others. */                                             \
  X(kTunnelTokenPermissionsUnsafe,                                                                 \
    "The saved Tunnel Token permissions are unsafe; only the current user should be able to read " \
    "it.")                                                                                         \
  /* The token file is too long or not UTF-8. */                                                   \
  X(kTunnelTokenFormatInvalid, "The saved Tunnel Token format is invalid.")                        \
  /* cloudflared.env is a link or not a regular file. */                                           \
  X(kTunnelConfigurationNotRegularFile,                                                            \
    "Tunnel configuration must be a regular file, not a symbolic link.")                           \
  /* cloudflared.env belongs to another account. */                                                \
  X(kTunnelConfigurationForeignOwner,                                                              \
    "Tunnel configuration file does not belong to the current user.")                              \
  /* cloudflared.env is open to the group or others. */                                            \
  X(kTunnelConfigurationPermissionsTooBroad,                                                       \
    "Tunnel configuration file permissions are too broad. Restore them to 0600 first.")            \
  /* cloudflared.env is not UTF-8 text. */                                                         \
  X(kTunnelConfigurationNotUtf8, "Tunnel configuration is not valid UTF-8 text.")

namespace tessel::config {

TESSEL_CONFIG_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every message above, for the check that each has a translation in every table.
std::span<const std::string_view> configMessages();

}  // namespace tessel::config
