#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::install {

// The OAuth 2.0 protected resource document (RFC 9728) that the public origin serves for /mcp.
// Decoded only, never written.
struct ProtectedResourceMetadata {
  std::string resource;
  std::vector<std::string> authorizationServers;
  std::vector<std::string> bearerMethodsSupported;

  bool operator==(const ProtectedResourceMetadata&) const = default;

  // The record of a JSON object with the keys resource, authorization_servers and
  // bearer_methods_supported, spelled exactly so; none when the text is no JSON object, a key is
  // missing or null, or a value has another type (an array holding anything but strings
  // included). Other members are ignored.
  static std::optional<ProtectedResourceMetadata> decode(std::string_view json);
};

// The OAuth 2.0 authorization server document (RFC 8414) of the public origin. Decoded only.
struct AuthorizationServerMetadata {
  std::string issuer;
  std::string authorizationEndpoint;
  std::string tokenEndpoint;
  std::string registrationEndpoint;
  std::vector<std::string> grantTypesSupported;
  std::vector<std::string> codeChallengeMethodsSupported;
  std::vector<std::string> tokenEndpointAuthMethodsSupported;

  bool operator==(const AuthorizationServerMetadata&) const = default;

  // The record of a JSON object with the snake_case keys issuer, authorization_endpoint,
  // token_endpoint, registration_endpoint, grant_types_supported,
  // code_challenge_methods_supported and token_endpoint_auth_methods_supported; none under the
  // same rules as ProtectedResourceMetadata::decode.
  static std::optional<AuthorizationServerMetadata> decode(std::string_view json);
};

// Returns when `body` decodes and names exactly `publicEndpoint` as its resource, `publicOrigin`
// among its authorization servers and "header" among its bearer methods; otherwise throws
// ValidationError kProtectedResourceMetadataInvalid. Strings are compared byte for byte.
void checkProtectedResourceMetadata(std::string_view body, const std::string& publicEndpoint,
                                    const std::string& publicOrigin);

// Returns when `body` decodes with `publicOrigin` as issuer, its /oauth/authorize,
// /oauth/token and /register endpoints, the grant types authorization_code and refresh_token,
// the challenge method S256 and the client authentication method "none"; otherwise throws
// ValidationError kAuthorizationServerMetadataInvalid. Strings are compared byte for byte.
void checkAuthorizationServerMetadata(std::string_view body, const std::string& publicOrigin);

}  // namespace tessel::install
