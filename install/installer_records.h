#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/json.h"
#include "config/service/tunnel_mode.h"

namespace tessel::install {

// What one install is asked to do: the publication mode and, for named mode, the typed public
// address and tunnel token (blank asks the install to reuse the saved token). The token is a
// secret: PrintTo masks it.
struct InstallRequest {
  config::TunnelMode mode = config::TunnelMode::local;
  std::string serverURL;
  std::string tunnelToken;

  bool operator==(const InstallRequest&) const = default;

  // Named mode: the normalised https origin of serverURL (scheme and host as typed, no trailing
  // "/"); none in the other modes. Throws ValidationError (request_validation.cpp).
  std::optional<std::string> validatedServerURL() const;
  // Named mode: the trimmed token, none when blank; none in the other modes. Throws
  // ValidationError for a token of several lines.
  std::optional<std::string> validatedTunnelToken() const;
};
void PrintTo(const InstallRequest& request, std::ostream* out);

// What a successful install reports. Decoded only (never written as JSON): the ten keys are
// required and extra keys ignored. authToken and oauthPassword are secrets: PrintTo masks them.
struct InstallResult {
  int schemaVersion = 1;
  bool ok = true;
  std::string version;
  bool healthy = true;
  std::string localMCPURL;
  std::string tunnelMode;
  std::string publicURL;
  std::string publicMCPURL;
  std::string authToken;
  std::string oauthPassword;

  bool operator==(const InstallResult&) const = default;

  // The record of a JSON object with the keys schema_version, ok, version, healthy,
  // local_mcp_url, tunnel_mode, public_url, public_mcp_url, auth_token, oauth_password. Throws
  // std::invalid_argument for malformed JSON, a missing key or a value of the wrong type.
  static InstallResult decode(std::string_view json);
};
void PrintTo(const InstallResult& result, std::ostream* out);

// The complete new texts of kestrel.env and cloudflared.env, the tunnel token to save (named
// mode only) and the two credentials the install reports. PrintTo masks every secret.
struct PreparedConfiguration {
  std::string environment;
  std::string tunnelEnvironment;
  std::optional<std::string> tunnelToken;
  std::string authToken;
  std::string oauthPassword;

  bool operator==(const PreparedConfiguration&) const = default;
};
void PrintTo(const PreparedConfiguration& configuration, std::ostream* out);

// One managed file as an install found it: its bytes, or none when nothing was there. The
// bytes may hold secrets: PrintTo shows only their size.
struct FileSnapshot {
  std::filesystem::path url;
  std::optional<std::string> data;

  bool operator==(const FileSnapshot&) const = default;
};
void PrintTo(const FileSnapshot& snapshot, std::ostream* out);

}  // namespace tessel::install
