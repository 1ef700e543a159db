/*
 * Turns the present kestrel.env and an install request into the texts of the new configuration and
 * tunnel environment, plus the credentials they rely on. Present values are parsed into a map,
 * overlaid with what the install dictates, completed with generated secrets and rendered as sorted
 * key=value lines. Managed installs fix the host, port and endpoints; others keep usable present
 * values. The finished texts are returned to the caller; the one thing that may be saved on the
 * way is a tunnel token, so the checks that can refuse the values come before its lookup.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <string>

#include "base/hex.h"
#include "base/text.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/service/core_port.h"
#include "config/service/environment_keys.h"
#include "config/service/loopback_url.h"
#include "config/service/managed_environment.h"
#include "config/service/private_configuration_file.h"
#include "config/service/service_configuration.h"
#include "config/service/tunnel_token_store.h"
#include "config/validation_error.h"
#include "install/installer_runner.h"
#include "install/messages.h"
#include "platform/guarded_read.h"

namespace tessel::install {
namespace {

using Values = std::map<std::string, std::string>;

using config::kKestrelOAuthEnabledKey;
using config::kKestrelOAuthTokenSecretKey;
using config::kPublicMCPEndpointKey;
using config::kServerAPIBaseURLKey;
using config::kTunnelModeKey;
using config::kTunnelTargetKey;

// Marked noreturn so that a value-returning function such as namedTunnelToken may end in a
// refusal.
[[noreturn]] void refuse(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

std::optional<std::string> valueOf(const Values& values, std::string_view key) {
  auto found = values.find(std::string(key));
  if (found == values.end()) return std::nullopt;
  return found->second;
}

void set(Values& values, std::string_view key, std::string value) {
  values[std::string(key)] = std::move(value);
}

// Each value is rendered on one line of its own, so a value that breaks the line could be read
// back as further settings.
void refuseLineBreakingValues(const Values& values) {
  for (const auto& [key, value] : values) {
    if (config::ManagedEnvironment::breaksLine(value)) refuse(config::kConfigurationValueBreaksLine);
  }
}

// The bytes of kestrel.env, none when nothing is there (a dangling link included). The item is
// read only as a regular file reached without a link and within the configuration file's bound,
// without blocking, so a named pipe cannot hold the install.
std::optional<std::string> readPresentEnvironment(const std::filesystem::path& file) {
  struct stat status;
  // stat follows links, so a link to an existing file goes on to the guarded read below. So does
  // any other failure, such as a denied folder: it must not pass for an absent file, or the
  // install would start from empty values and generate new secrets.
  if (::stat(file.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)) {
    return std::nullopt;
  }
  return platform::readFile(file, {.maxBytes = config::kMaximumConfigurationFileSize});
}

std::string normalizedLevel(const std::optional<std::string>& present) {
  std::string level = config::ServiceConfiguration::normalizedLogLevel(present.value_or("info"));
  // Any other level, an unknown word or an empty value included, becomes "info" and does not stop
  // the install.
  if (level == "debug" || level == "info" || level == "warn" || level == "error") return level;
  return "info";
}

// The present value trimmed of blanks and line breaks; none when that leaves nothing.
std::optional<std::string> trimmedPresent(const Values& values, std::string_view key) {
  std::optional<std::string> present = valueOf(values, key);
  if (!present) return std::nullopt;
  std::string trimmed = base::trimBlanksAndLineBreaks(*present);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// The typed token, else the saved one, else cloudflared.env's (saved at once so the next install
// finds it even though the new cloudflared.env no longer holds it).
std::string namedTunnelToken(const config::AppPaths& paths,
                             const std::optional<std::string>& providedTunnelToken) {
  // A typed token wins without a look at the store and is not saved here; the caller receives it
  // in PreparedConfiguration.
  if (providedTunnelToken) return config::validatedTunnelToken(*providedTunnelToken);
  config::TunnelTokenStore store{paths};
  if (std::optional<std::string> stored = store.storedToken()) return *stored;
  if (std::optional<std::string> active = store.activeTunnelToken()) {
    store.persist(*active);
    return *active;
  }
  refuse(kEnterTunnelToken);
}

}  // namespace

PreparedConfiguration InstallerRunner::prepareConfiguration(
    const InstallRequest& request, const std::optional<std::string>& serverURL,
    const std::optional<std::string>& serverAPIBaseURL,
    const std::optional<std::string>& publicMCPEndpoint,
    const std::optional<std::string>& providedTunnelToken,
    const std::optional<std::optional<std::string>>& presentEnvironment) {
  const bool managed = isManaged();

  // The outer optional says whether the caller already has the content, the inner one whether
  // there was a file. An inner nullopt therefore means "known to be absent" and does not cause a
  // read.
  std::optional<std::string> present = presentEnvironment
                                           ? *presentEnvironment
                                           : readPresentEnvironment(paths.configurationFile());
  Values values;
  if (present) {
    if (!base::isValidUtf8(*present)) refuse(config::kKestrelConfigurationNotUtf8);
    values = config::ManagedEnvironment::parseValues(*present);
  }
  // Laid over the parsed values, so folders named in an older file give way to those of the
  // current paths.
  for (const auto& [key, value] : paths.runtimeDirectoryEnvironment()) values[key] = value;

  if (managed) {
    if (!serverAPIBaseURL) refuse(kManagedConfigurationMissingServerAPIOrigin);
    if (!publicMCPEndpoint) refuse(kManagedConfigurationMissingPublicMCPEndpoint);
    set(values, config::kKestrelHostKey, std::string(config::kLoopbackHost));
    set(values, kServerAPIBaseURLKey, *serverAPIBaseURL);
    set(values, kPublicMCPEndpointKey, *publicMCPEndpoint);
    // Only a missing key is detected; a present value, even "false", survives a reinstall.
    if (!values.contains(std::string(config::kKestrelBrowserEnabledKey))) {
      set(values, config::kKestrelBrowserEnabledKey,
          browserExecutableDetector() ? "true" : "false");
    }
  } else {
    // An empty host counts as none and gives the loopback host.
    std::optional<std::string> host = valueOf(values, config::kKestrelHostKey);
    set(values, config::kKestrelHostKey, host && !host->empty() ? *host : std::string(config::kLoopbackHost));
  }

  std::optional<int> port;
  // A managed install ignores a stored port and takes the product identity's own. Elsewhere a
  // stored port is kept if it parses, and text such as "abc" falls back to the same default.
  if (!managed) {
    if (std::optional<std::string> text = valueOf(values, config::kKestrelPortKey)) {
      port = config::ServiceConfiguration::parsePort(*text);
    }
  }
  if (!port) port = config::corePort(paths.productIdentity);
  set(values, config::kKestrelPortKey, std::to_string(*port));

  set(values, config::kKestrelLogLevelKey, normalizedLevel(valueOf(values, config::kKestrelLogLevelKey)));

  std::string authToken = trimmedPresent(values, config::kKestrelAuthTokenKey).value_or("");
  // A blank token counts as missing. 32 random bytes give 64 hex digits; an existing token is kept
  // so that clients already using it stay valid.
  if (authToken.empty()) authToken = randomHex(32);
  std::string oauthPassword;
  if (managed) {
    // loadStoredHostConfiguration refuses a hosted configuration whose token and password differ,
    // so the two must stay equal here.
    oauthPassword = authToken;
  } else {
    oauthPassword = trimmedPresent(values, config::kKestrelOAuthPasswordKey).value_or("");
    if (oauthPassword.empty()) oauthPassword = randomHex(12);
  }
  std::optional<std::string> tokenSecret = trimmedPresent(values, kKestrelOAuthTokenSecretKey);
  // In managed mode the signing secret must not equal the access token; if it does, it is replaced
  // while the token stays.
  if (!tokenSecret || (managed && *tokenSecret == authToken)) tokenSecret = randomHex(32);
  set(values, config::kKestrelAuthTokenKey, authToken);
  set(values, config::kKestrelOAuthPasswordKey, oauthPassword);
  set(values, kKestrelOAuthTokenSecretKey, *tokenSecret);

  // These keys are dropped even when the present file holds them, so they do not carry over into
  // the new one.
  for (std::string_view key : config::kKestrelCodesignKeys) values.erase(std::string(key));

  Values tunnelValues;
  set(tunnelValues, kTunnelModeKey, std::string(config::rawValue(request.mode)));

  std::optional<std::string> tunnelToken;
  if (request.mode == config::TunnelMode::named) {
    // The public address is required before anything is looked up, since named mode cannot be
    // configured without it.
    if (!serverURL) refuse(kCustomDomainMissingPublicAddress);
    set(values, config::kKestrelServerURLKey, *serverURL);
    set(values, kKestrelOAuthEnabledKey, "true");
    // Refused before the token lookup may save a token, so a refusal leaves every file as it
    // was; the other modes write nothing before rendering refuses.
    refuseLineBreakingValues(values);
    tunnelToken = namedTunnelToken(paths, providedTunnelToken);
  } else {
    // Removes the address left by an earlier named install, which would otherwise stay in the file
    // with OAuth switched off.
    values.erase(std::string(config::kKestrelServerURLKey));
    set(values, kKestrelOAuthEnabledKey, "false");
    // Only quick mode writes a target, and it points at the loopback host with the port chosen
    // above, whatever host is configured.
    if (request.mode == config::TunnelMode::quick) {
      set(tunnelValues, kTunnelTargetKey, config::loopbackURL(config::kLoopbackHost, *port, "").value());
    }
  }

  // In named mode `values` has not changed since the check before the token lookup, so rendering
  // it cannot refuse after a token was saved.
  return PreparedConfiguration{
      .environment = renderEnvironment(values),
      .tunnelEnvironment = renderEnvironment(tunnelValues),
      .tunnelToken = tunnelToken,
      .authToken = authToken,
      .oauthPassword = oauthPassword,
  };
}

// The map is ordered by key, so equal values give identical text whatever order they were set in.
std::string InstallerRunner::renderEnvironment(const std::map<std::string, std::string>& values) {
  refuseLineBreakingValues(values);
  std::string text;
  for (const auto& [key, value] : values) {
    text += key + "=" + config::shellQuotedValue(value) + "\n";
  }
  // An empty map still gives one line break, so the result is never an empty string.
  if (text.empty()) text = "\n";
  return text;
}

// Returns two digits per byte, so twice `byteCount` characters.
std::string InstallerRunner::randomHex(std::size_t byteCount) const {
  return base::hexEncode(randomBytes(byteCount));
}

}  // namespace tessel::install
