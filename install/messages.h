#pragma once

#include <span>
#include <string_view>

namespace tessel::install {

// The user-facing English texts of the installer and of the hosted connection. Each is also its
// translation key in the Localizable.strings tables. The lines written only to the system log
// are at the end and are not translated.

// ---- The MCP probe (mcp_probe.cpp).

// The answer came from another URL than the one asked.
inline constexpr std::string_view kMCPVerificationInvalidResponse =
    "MCP verification returned an invalid response.";

// ---- Local MCP verification (local_mcp_verification.cpp).

// The configured host is not 127.0.0.1, or no loopback URL can be built.
inline constexpr std::string_view kLocalMCPAddressUnavailable =
    "Cannot generate the local MCP verification address.";
// The unauthenticated probe was not refused; %@ is the status in decimal digits.
inline constexpr std::string_view kLocalMCPAcceptedUnauthenticated =
    "Local MCP did not reject an unauthenticated request (HTTP %@).";
// The keyed probe was not accepted; %@ is the status in decimal digits.
inline constexpr std::string_view kLocalMCPAccessKeyRejected =
    "Local MCP Access Key verification failed (HTTP %@).";
// A probe did not complete (refused, timed out, invalid answer).
inline constexpr std::string_view kLocalMCPUnreachable =
    "Cannot connect to local MCP for authentication verification.";
// Plain mode, or kestrel.env missing, unreadable or without an access key.
inline constexpr std::string_view kLocalMCPConfigurationUnreadable =
    "Cannot read the Tessel local MCP verification configuration.";

// ---- Configuration rendering (configuration_rendering.cpp).

// Managed mode without the server API base URL.
inline constexpr std::string_view kManagedConfigurationMissingServerAPIOrigin =
    "Tessel managed configuration is missing the Server API origin.";
// Managed mode without the public MCP endpoint.
inline constexpr std::string_view kManagedConfigurationMissingPublicMCPEndpoint =
    "Tessel managed configuration is missing the complete public MCP endpoint.";
// Named mode without a validated public address.
inline constexpr std::string_view kCustomDomainMissingPublicAddress =
    "Custom domain mode is missing an HTTPS public address.";
// Named mode with no token typed, saved or found in cloudflared.env.
inline constexpr std::string_view kEnterTunnelToken =
    "Enter the Cloudflare Tunnel Token. Leave it blank to reuse a previously saved token.";

// ---- Managed files (managed_files.cpp).

// A managed file is a link or not a regular file; %@ is its path.
inline constexpr std::string_view kRuntimeConfigurationNotRegularFile =
    "Runtime configuration must be a regular file: %@";
// The temporary sibling could not be made; %@ is the destination's file name.
inline constexpr std::string_view kUnableToCreateTemporaryConfigurationFile =
    "Unable to create temporary configuration file: %@";
// The rename failed; the file name, then the system's text for the error.
inline constexpr std::string_view kUnableToAtomicallyReplace = "Unable to atomically replace %@: %@";

// ---- Core Skills and tunnel component set-up (core_setup.cpp).

// Something other than a file or a link lies at the Skill migration receipt's path.
inline constexpr std::string_view kSkillMigrationReceiptPathInvalid =
    "The Tessel Skill migration receipt path is invalid.";
// The Skill set-up failed without printing anything.
inline constexpr std::string_view kOfficialCoreSkillInitializationFailed =
    "Official core Skill initialization failed.";
// The tunnel component command failed in any way.
inline constexpr std::string_view kTunnelComponentInitializationFailed =
    "Cloudflare Tunnel component initialization failed.";

// ---- Quick-tunnel address (quick_tunnel_address.cpp).

// No acceptable address appeared before the deadline.
inline constexpr std::string_view kQuickTunnelAddressTimedOut =
    "cloudflared did not generate a temporary public address in time.";

// ---- Install recovery (install_recovery.cpp).

// A restore step failed: the install error's text, then the restore step's.
inline constexpr std::string_view kRestoreAfterFailedInstallFailed =
    "Failed to apply configuration, and restoring the pre-install state also failed: %@; %@";

// ---- Install transaction (install_transaction.cpp).

// Step 11: kestrel.env could not be loaded after it was written.
inline constexpr std::string_view kLocalMCPConfigurationUnreadableAfterSave =
    "Kestrel configuration was saved, but the local MCP configuration could not be read.";
// Step 12: the Tunnel's process did not settle after a restart.
inline constexpr std::string_view kTunnelNotRunningReliably =
    "Kestrel Tunnel was registered again, but cloudflared is not running reliably.";
// Step 13: the Core was not healthy after the quick address appeared.
inline constexpr std::string_view kQuickAddressButCoreUnhealthy =
    "The temporary public address was generated, but Kestrel Core is not healthy.";
// Step 14: the local MCP address could not be formed from the written configuration.
inline constexpr std::string_view kFinalLocalMCPAddressUnreadable =
    "Kestrel configuration was written, but the final local MCP address could not be read.";

// ---- Bundled runtime validation (bundled_runtime_validation.cpp).

// The Core's resource check exited non-zero.
inline constexpr std::string_view kBundledResourcesInvalid = "Tessel bundled resources are invalid.";
// The Core executable is missing or not a plain executable file; the item's name, then its path.
inline constexpr std::string_view kAppMissingValidItem = "Kestrel.app is missing a valid %@: %@";
// The name of the Core in kAppMissingValidItem.
inline constexpr std::string_view kKestrelCoreItemName = "Kestrel Core";
// manifest.json of the Skill bundle is not a plain file.
inline constexpr std::string_view kAppMissingSkillBundle =
    "Kestrel.app is missing the official core Skill bundle.";
// The Core's --version does not match the app's runtime version.
inline constexpr std::string_view kBundledCoreVersionMismatch =
    "The Core bundled in Kestrel.app does not match the app version. Reinstall the application.";

// ---- Installer entry and request validation (request_validation.cpp).

inline constexpr std::string_view kEnterFixedHTTPSPublicAddress = "Enter a fixed HTTPS public address.";
inline constexpr std::string_view kInvalidPublicAddressFormat = "Invalid public address format.";
inline constexpr std::string_view kPublicAddressMustUseHTTPS = "The public address must use https://.";
inline constexpr std::string_view kPublicAddressMissingDomain =
    "The public address is missing a valid domain.";
inline constexpr std::string_view kPublicAddressMustUseDomain =
    "The public address must use a domain, not localhost or an IP address.";
inline constexpr std::string_view kPublicAddressOriginOnly =
    "Enter only the HTTPS origin; do not include credentials, a port, query parameters, or a "
    "fragment.";
inline constexpr std::string_view kPublicAddressHasPath =
    "The public address cannot contain a path. Do not include /mcp.";
inline constexpr std::string_view kUnableToNormalizePublicAddress =
    "Unable to normalize the public address.";
inline constexpr std::string_view kTunnelTokenMustBeSingleLine =
    "Tunnel Token must be a single line of text.";
inline constexpr std::string_view kServerAPIAddressMustBeHTTPSOrigin =
    "The Tessel Server API address must be an HTTPS origin.";
inline constexpr std::string_view kCannotNormalizeServerAPIAddress =
    "Cannot normalize the Tessel Server API address.";
inline constexpr std::string_view kPublicMCPEndpointMissingOrInvalid =
    "The Tessel public MCP endpoint is missing or invalid.";

// ---- Product-surface preparation (product_surface.cpp).

// The Tunnel had no process after two restarts.
inline constexpr std::string_view kTunnelUpdateFailed =
    "Tessel Tunnel update failed and its previous running state could not be restored. Retry "
    "the service or roll back according to the release notes.";

// ---- Skill migration finalisation (skill_migration_finalization.cpp).

inline constexpr std::string_view kSkillMigrationWaitingForBundledCore =
    "Tessel Skill migration is waiting for the current bundled Core.";
inline constexpr std::string_view kSkillMigrationFinalizationFailed =
    "Tessel Skill migration finalization failed. It will retry after the next successful service "
    "health check.";
inline constexpr std::string_view kAppBuildInformationInvalid =
    "Tessel App build information is invalid. Skill migration cannot be finalized.";
inline constexpr std::string_view kSkillMigrationPathsHaveSymbolicLinks =
    "Tessel Skill migration paths cannot contain symbolic links.";
inline constexpr std::string_view kSkillMigrationDirectoryPermissionsInvalid =
    "Tessel Skill migration directory permissions are invalid.";
inline constexpr std::string_view kBundledCoreNotRegularFile =
    "The Tessel bundled Core is not a regular file.";

// ---- OAuth discovery metadata checks (oauth_metadata.cpp).

inline constexpr std::string_view kProtectedResourceMetadataInvalid =
    "Public OAuth protected resource metadata is invalid.";
inline constexpr std::string_view kAuthorizationServerMetadataInvalid =
    "Public OAuth authorization server metadata is invalid.";

// ---- Public endpoint verification (public_endpoint_verification.cpp).

inline constexpr std::string_view kPublicEndpointInvalid = "The Tessel public endpoint is invalid.";
inline constexpr std::string_view kPublicMCPNotReadyInTime = "Public MCP did not become ready in time.";
inline constexpr std::string_view kPublicMCPAcceptedUnauthenticated =
    "Public MCP did not reject an unauthenticated request.";
inline constexpr std::string_view kCannotCompletePublicMCPVerification =
    "Cannot complete Tessel public MCP verification.";
inline constexpr std::string_view kPublicMCPAccessKeyRejected =
    "Public MCP Access Key verification failed.";
inline constexpr std::string_view kCannotGenerateOAuthMetadataURL =
    "Cannot generate the OAuth metadata URL.";
inline constexpr std::string_view kCannotCompletePublicVerification =
    "Cannot complete Tessel public verification.";
inline constexpr std::string_view kPublicVerificationInvalidResponse =
    "Public verification returned an invalid response.";
inline constexpr std::string_view kPublicOAuthMetadataRequestFailed =
    "The public OAuth metadata request failed.";
inline constexpr std::string_view kPublicCoreHealthVerificationFailed =
    "Tessel public Core health verification failed.";

// ---- Stored host configuration and the hosted connection (host_configuration_store.cpp,
// ---- hosted_connection_integration.cpp).

inline constexpr std::string_view kCannotDerivePublicOrigin = "Cannot derive the Kestrel public origin.";
inline constexpr std::string_view kHostConfigurationInvalid = "The Tessel Host Configuration is invalid.";
inline constexpr std::string_view kCannotReadAccessKey =
    "Cannot read the Access Key from the Kestrel private environment.";
inline constexpr std::string_view kAccessKeyInvalid =
    "The Access Key in the Kestrel private environment is invalid.";

// Every translated message above, for the translation table test.
std::span<const std::string_view> installMessages();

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
