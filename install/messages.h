#pragma once

#include <span>
#include <string_view>

#include "base/message_list.h"

// The user-facing English texts of the installer and of the hosted connection. Each is also its
// translation key in the Localizable.strings tables. The lines written only to the system log
// follow the list and are not translated.
#define TESSEL_INSTALL_MESSAGES(X)                                                                 \
  /* ---- The MCP probe (mcp_probe.cpp). */                                                        \
  /* The answer came from another URL than the one asked. */                                       \
  X(kMCPVerificationInvalidResponse, "MCP verification returned an invalid response.")             \
  /* ---- Local MCP verification (local_mcp_verification.cpp). */                                  \
  /* The configured host is not 127.0.0.1, or no loopback URL can be built. */                     \
  X(kLocalMCPAddressUnavailable, "Cannot generate the local MCP verification address.")            \
  /* The unauthenticated probe was not refused; %@ is the status in decimal digits. */             \
  X(kLocalMCPAcceptedUnauthenticated,                                                              \
    "Local MCP did not reject an unauthenticated request (HTTP %@).")                              \
  /* The keyed probe was not accepted; %@ is the status in decimal digits. */                      \
  X(kLocalMCPAccessKeyRejected, "Local MCP Access Key verification failed (HTTP %@).")             \
  /* A probe did not complete (refused, timed out, invalid answer). */                             \
  X(kLocalMCPUnreachable, "Cannot connect to local MCP for authentication verification.")          \
  /* Plain mode, or kestrel.env missing, unreadable or without an access key. */                   \
  X(kLocalMCPConfigurationUnreadable,                                                              \
    "Cannot read the Tessel local MCP verification configuration.")                                \
  /* ---- Configuration rendering (configuration_rendering.cpp). */                                \
  /* Managed mode without the server API base URL. */                                              \
  X(kManagedConfigurationMissingServerAPIOrigin,                                                   \
    "Tessel managed configuration is missing the Server API origin.")                              \
  /* Managed mode without the public MCP endpoint. */                                              \
  X(kManagedConfigurationMissingPublicMCPEndpoint,                                                 \
    "Tessel managed configuration is missing the complete public MCP endpoint.")                   \
  /* Named mode without a validated public address. */                                             \
  X(kCustomDomainMissingPublicAddress, "Custom domain mode is missing an HTTPS public address.")   \
  /* Named mode with no token typed, saved or found in cloudflared.env. */                         \
  X(kEnterTunnelToken,                                                                             \
    "Enter the Cloudflare Tunnel Token. Leave it blank to reuse a previously saved token.")        \
  /* ---- Managed files (managed_files.cpp). */                                                    \
  /* A managed file is a link or not a regular file; %@ is its path. */                            \
  X(kRuntimeConfigurationNotRegularFile, "Runtime configuration must be a regular file: %@")       \
  /* The temporary sibling could not be made; %@ is the destination's file name. */                \
  X(kUnableToCreateTemporaryConfigurationFile,                                                     \
    "Unable to create temporary configuration file: %@")                                           \
  /* The rename failed; the file name, then the system's text for the error. */                    \
  X(kUnableToAtomicallyReplace, "Unable to atomically replace %@: %@")                             \
  /* ---- Core Skills and tunnel component set-up (core_setup.cpp). */                             \
  /* Something other than a file or a link lies at the Skill migration receipt's path. */          \
  X(kSkillMigrationReceiptPathInvalid, "The Tessel Skill migration receipt path is invalid.")      \
  /* The Skill set-up failed without printing anything. */                                         \
  X(kOfficialCoreSkillInitializationFailed, "Official core Skill initialization failed.")          \
  /* The tunnel component command failed in any way. */                                            \
  X(kTunnelComponentInitializationFailed, "Cloudflare Tunnel component initialization failed.")    \
  /* ---- Quick-tunnel address (quick_tunnel_address.cpp). */                                      \
  /* No acceptable address appeared before the deadline. */                                        \
  X(kQuickTunnelAddressTimedOut,                                                                   \
    "cloudflared did not generate a temporary public address in time.")                            \
  /* ---- Install recovery (install_recovery.cpp). */                                              \
  /* A restore step failed: the install error's text, then the restore step's. */                  \
  X(kRestoreAfterFailedInstallFailed,                                                              \
    "Failed to apply configuration, and restoring the pre-install state also failed: %@; %@")      \
  /* ---- Install transaction (install_transaction.cpp). */                                        \
  /* Step 11: kestrel.env could not be loaded after it was written. */                             \
  X(kLocalMCPConfigurationUnreadableAfterSave,                                                     \
    "Kestrel configuration was saved, but the local MCP configuration could not be read.")         \
  /* Step 12: the Tunnel's process did not settle after a restart. */                              \
  X(kTunnelNotRunningReliably,                                                                     \
    "Kestrel Tunnel was registered again, but cloudflared is not running reliably.")               \
  /* Step 13: the Core was not healthy after the quick address appeared. */                        \
  X(kQuickAddressButCoreUnhealthy,                                                                 \
    "The temporary public address was generated, but Kestrel Core is not healthy.")                \
  /* Step 14: the local MCP address could not be formed from the written configuration. */         \
  X(kFinalLocalMCPAddressUnreadable,                                                               \
    "Kestrel configuration was written, but the final local MCP address could not be read.")       \
  /* ---- Bundled runtime validation (bundled_runtime_validation.cpp). */                          \
  /* The Core's resource check exited non-zero. */                                                 \
  X(kBundledResourcesInvalid, "Tessel bundled resources are invalid.")                             \
  /* The Core executable is missing or not a plain executable file; the item's name, then its      \
     path. */                                                                                      \
  X(kAppMissingValidItem, "Kestrel.app is missing a valid %@: %@")                                 \
  /* manifest.json of the Skill bundle is not a plain file. */                                     \
  X(kAppMissingSkillBundle, "Kestrel.app is missing the official core Skill bundle.")              \
  /* The Core's --version does not match the app's runtime version. */                             \
  X(kBundledCoreVersionMismatch,                                                                   \
    "The Core bundled in Kestrel.app does not match the app version. Reinstall the application.")  \
  /* ---- Installer entry and request validation (request_validation.cpp). */                      \
  X(kEnterFixedHTTPSPublicAddress, "Enter a fixed HTTPS public address.")                          \
  X(kInvalidPublicAddressFormat, "Invalid public address format.")                                 \
  X(kPublicAddressMustUseHTTPS, "The public address must use https://.")                           \
  X(kPublicAddressMissingDomain, "The public address is missing a valid domain.")                  \
  X(kPublicAddressMustUseDomain,                                                                   \
    "The public address must use a domain, not localhost or an IP address.")                       \
  X(kPublicAddressOriginOnly,                                                                      \
    "Enter only the HTTPS origin; do not include credentials, a port, query parameters, or a "     \
    "fragment.")                                                                                   \
  X(kPublicAddressHasPath, "The public address cannot contain a path. Do not include /mcp.")       \
  X(kUnableToNormalizePublicAddress, "Unable to normalize the public address.")                    \
  X(kTunnelTokenMustBeSingleLine, "Tunnel Token must be a single line of text.")                   \
  X(kServerAPIAddressMustBeHTTPSOrigin, "The Tessel Server API address must be an HTTPS origin.")  \
  X(kCannotNormalizeServerAPIAddress, "Cannot normalize the Tessel Server API address.")           \
  X(kPublicMCPEndpointMissingOrInvalid, "The Tessel public MCP endpoint is missing or invalid.")   \
  /* ---- Product-surface preparation (product_surface.cpp). */                                    \
  /* The Tunnel had no process after two restarts. */                                              \
  X(kTunnelUpdateFailed,                                                                           \
    "Tessel Tunnel update failed and its previous running state could not be restored. Retry "     \
    "the service or roll back according to the release notes.")                                    \
  /* ---- Skill migration finalisation (skill_migration_finalization.cpp). */                      \
  X(kSkillMigrationWaitingForBundledCore,                                                          \
    "Tessel Skill migration is waiting for the current bundled Core.")                             \
  X(kSkillMigrationFinalizationFailed,                                                             \
    "Tessel Skill migration finalization failed. It will retry after the next successful service " \
    "health check.")                                                                               \
  X(kAppBuildInformationInvalid,                                                                   \
    "Tessel App build information is invalid. Skill migration cannot be finalized.")               \
  X(kSkillMigrationPathsHaveSymbolicLinks,                                                         \
    "Tessel Skill migration paths cannot contain symbolic links.")                                 \
  X(kSkillMigrationDirectoryPermissionsInvalid,                                                    \
    "Tessel Skill migration directory permissions are invalid.")                                   \
  X(kBundledCoreNotRegularFile, "The Tessel bundled Core is not a regular file.")                  \
  /* ---- OAuth discovery metadata checks (oauth_metadata.cpp). */                                 \
  X(kProtectedResourceMetadataInvalid, "Public OAuth protected resource metadata is invalid.")     \
  X(kAuthorizationServerMetadataInvalid, "Public OAuth authorization server metadata is invalid.") \
  /* ---- Public endpoint verification (public_endpoint_verification.cpp). */                      \
  X(kPublicEndpointInvalid, "The Tessel public endpoint is invalid.")                              \
  X(kPublicMCPNotReadyInTime, "Public MCP did not become ready in time.")                          \
  X(kPublicMCPAcceptedUnauthenticated, "Public MCP did not reject an unauthenticated request.")    \
  X(kCannotCompletePublicMCPVerification, "Cannot complete Tessel public MCP verification.")       \
  X(kPublicMCPAccessKeyRejected, "Public MCP Access Key verification failed.")                     \
  X(kCannotGenerateOAuthMetadataURL, "Cannot generate the OAuth metadata URL.")                    \
  X(kCannotCompletePublicVerification, "Cannot complete Tessel public verification.")              \
  X(kPublicVerificationInvalidResponse, "Public verification returned an invalid response.")       \
  X(kPublicOAuthMetadataRequestFailed, "The public OAuth metadata request failed.")                \
  X(kPublicCoreHealthVerificationFailed, "Tessel public Core health verification failed.")         \
  /* ---- Stored host configuration and the hosted connection (host_configuration_store.cpp,       \
     hosted_connection_integration.cpp). */                                                        \
  X(kCannotDerivePublicOrigin, "Cannot derive the Kestrel public origin.")                         \
  X(kHostConfigurationInvalid, "The Tessel Host Configuration is invalid.")                        \
  X(kCannotReadAccessKey, "Cannot read the Access Key from the Kestrel private environment.")      \
  X(kAccessKeyInvalid, "The Access Key in the Kestrel private environment is invalid.")

namespace tessel::install {

TESSEL_INSTALL_MESSAGES(TESSEL_MESSAGE_CONSTANT)

// Every translated message above, for the translation table test.
std::span<const std::string_view> installMessages();

// The name of the Core in kAppMissingValidItem: a product name, not translated.
inline constexpr std::string_view kKestrelCoreItemName = "Kestrel Core";

// ---- System log lines, not translated. %@ is the failing step's error description.

inline constexpr std::string_view kLogConflictTunnelNotDisabled = "Tessel 本地连接冲突后 Tunnel 未能停用：%@";
inline constexpr std::string_view kLogConflictCoreNotStopped = "Tessel 本地连接冲突后 Core 未能停止：%@";
inline constexpr std::string_view kLogConflictLegacyCleanupIncomplete =
    "Tessel 本地连接冲突后旧结构清理未能完成：%@";
inline constexpr std::string_view kLogPlainTunnelRegistrationIncomplete =
    "Kestrel Tunnel registration did not complete during install: %@";
inline constexpr std::string_view kLogSkillMigrationRemainsPending =
    "Tessel Skill migration remains pending after the hosted connection was configured: %@";

}  // namespace tessel::install
