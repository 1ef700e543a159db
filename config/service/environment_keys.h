#pragma once

#include <string_view>

namespace tessel::config {

// The keys of kestrel.env that the app reads or writes.
inline constexpr std::string_view kKestrelHostKey = "KESTREL_HOST";
inline constexpr std::string_view kKestrelPortKey = "KESTREL_PORT";
inline constexpr std::string_view kKestrelServerURLKey = "KESTREL_SERVER_URL";
inline constexpr std::string_view kKestrelAuthTokenKey = "KESTREL_AUTH_TOKEN";
inline constexpr std::string_view kKestrelOAuthPasswordKey = "KESTREL_OAUTH_PASSWORD";
inline constexpr std::string_view kKestrelLogLevelKey = "KESTREL_LOG_LEVEL";
inline constexpr std::string_view kKestrelMCPAppsModeKey = "KESTREL_MCP_APPS_MODE";
inline constexpr std::string_view kKestrelBrowserEnabledKey = "KESTREL_BROWSER_ENABLED";
inline constexpr std::string_view kKestrelBrowserExecutablePathKey =
    "KESTREL_BROWSER_EXECUTABLE_PATH";
inline constexpr std::string_view kKestrelBrowserCDPURLKey = "KESTREL_BROWSER_CDP_URL";
inline constexpr std::string_view kKestrelBrowserReuseExistingCDPKey =
    "KESTREL_BROWSER_REUSE_EXISTING_CDP";
// What every coding-agent key begins with.
inline constexpr std::string_view kKestrelACPKeyPrefix = "KESTREL_ACP_";
inline constexpr std::string_view kKestrelACPEnabledKey = "KESTREL_ACP_ENABLED";
inline constexpr std::string_view kKestrelACPProfilesJSONKey = "KESTREL_ACP_PROFILES_JSON";
inline constexpr std::string_view kKestrelACPDefaultProfileKey = "KESTREL_ACP_DEFAULT_PROFILE";
// Older keys, still read as fallbacks and removed on every write.
inline constexpr std::string_view kKestrelMCPAppsEnabledKey = "KESTREL_MCP_APPS_ENABLED";
inline constexpr std::string_view kKestrelACPAllowedRootsKey = "KESTREL_ACP_ALLOWED_ROOTS";
inline constexpr std::string_view kKestrelACPAgentKey = "KESTREL_ACP_AGENT";
inline constexpr std::string_view kKestrelACPCommandKey = "KESTREL_ACP_COMMAND";
inline constexpr std::string_view kKestrelACPArgsJSONKey = "KESTREL_ACP_ARGS_JSON";
inline constexpr std::string_view kKestrelACPEnvFromEnvJSONKey = "KESTREL_ACP_ENV_FROM_ENV_JSON";
inline constexpr std::string_view kKestrelOrrinEndpointKey = "KESTREL_ORRIN_ENDPOINT";
inline constexpr std::string_view kKestrelOrrinTokenKey = "KESTREL_ORRIN_TOKEN";

// Written by the installer: the hosted account's API origin and public MCP endpoint.
inline constexpr std::string_view kServerAPIBaseURLKey = "TESSEL_SERVER_API_BASE_URL";
inline constexpr std::string_view kPublicMCPEndpointKey = "TESSEL_PUBLIC_MCP_ENDPOINT";
// Written by the installer: the OAuth signing secret and whether OAuth is on.
inline constexpr std::string_view kKestrelOAuthTokenSecretKey = "KESTREL_OAUTH_TOKEN_SECRET";
inline constexpr std::string_view kKestrelOAuthEnabledKey = "KESTREL_OAUTH_ENABLED";
// Signing settings of older Cores, removed by every install.
inline constexpr std::string_view kKestrelCodesignKeys[] = {
    "KESTREL_CODESIGN_IDENTITY", "KESTREL_CODESIGN_KEYCHAIN", "KESTREL_CODESIGN_KEYCHAIN_PASSWORD",
    "KESTREL_CODESIGN_IDENTIFIER", "KESTREL_CODESIGN_HOME"};

// The keys of cloudflared.env: the tunnel mode's raw value, the local origin a quick tunnel
// forwards to, and a named tunnel's token (also the name under which cloudflared takes the token
// from its environment).
inline constexpr std::string_view kTunnelModeKey = "KESTREL_TUNNEL_MODE";
inline constexpr std::string_view kTunnelTargetKey = "KESTREL_TUNNEL_TARGET";
inline constexpr std::string_view kTunnelTokenKey = "TUNNEL_TOKEN";

}  // namespace tessel::config
