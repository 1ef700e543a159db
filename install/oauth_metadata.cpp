/*
 * Decodes the two OAuth discovery documents and compares them with what the public origin must
 * advertise. Each decode parses the text into a JSON object, reads the required members through
 * the shared helpers and builds a record only when all of them are usable. Each check then tests
 * that record and throws a single message whatever the cause, so a malformed document and a wrong
 * value look the same to the caller. Nothing is kept between calls.
 */
#include "install/oauth_metadata.h"

#include <algorithm>

#include "base/json.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

// The JSON object of `json`, or none for malformed text or another root type.
std::optional<base::Json> parseObject(std::string_view json) {
  base::Json value = base::Json::parse(json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text comes back as a discarded value, so it has to be tested
  // for here.
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The member as a string; a missing or null member, or one of another type, gives none.
std::optional<std::string> requiredString(const base::Json& object, const char* key) {
  auto found = object.find(key);
  // The type is tested before the conversion because get would throw on a number or null.
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The member as an array of strings; none when missing, null, not an array or holding anything
// but strings.
std::optional<std::vector<std::string>> requiredStrings(const base::Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_array()) return std::nullopt;
  std::vector<std::string> strings;
  // One wrong element rejects the whole list: ["header", 1] gives none, not a list of one. An
  // empty array passes as an empty list.
  for (const base::Json& element : *found) {
    if (!element.is_string()) return std::nullopt;
    strings.push_back(element.get<std::string>());
  }
  return strings;
}

// Matches whole elements, case included: "Header" does not satisfy "header". Order and additional
// entries do not matter.
bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::optional<ProtectedResourceMetadata> ProtectedResourceMetadata::decode(std::string_view json) {
  auto object = parseObject(json);
  if (!object) return std::nullopt;
  auto resource = requiredString(*object, "resource");
  auto servers = requiredStrings(*object, "authorization_servers");
  auto bearerMethods = requiredStrings(*object, "bearer_methods_supported");
  if (!resource || !servers || !bearerMethods) return std::nullopt;
  // The values are matched to the fields by position, so their order must follow the struct; two
  // swapped strings would still compile.
  return ProtectedResourceMetadata{*std::move(resource), *std::move(servers),
                                   *std::move(bearerMethods)};
}

std::optional<AuthorizationServerMetadata> AuthorizationServerMetadata::decode(std::string_view json) {
  auto object = parseObject(json);
  if (!object) return std::nullopt;
  auto issuer = requiredString(*object, "issuer");
  auto authorizationEndpoint = requiredString(*object, "authorization_endpoint");
  auto tokenEndpoint = requiredString(*object, "token_endpoint");
  auto registrationEndpoint = requiredString(*object, "registration_endpoint");
  auto grantTypes = requiredStrings(*object, "grant_types_supported");
  auto challengeMethods = requiredStrings(*object, "code_challenge_methods_supported");
  auto authMethods = requiredStrings(*object, "token_endpoint_auth_methods_supported");
  // Stricter than RFC 8414, under which a server may omit some of these members, such as
  // registration_endpoint.
  if (!issuer || !authorizationEndpoint || !tokenEndpoint || !registrationEndpoint || !grantTypes ||
      !challengeMethods || !authMethods) {
    return std::nullopt;
  }
  return AuthorizationServerMetadata{*std::move(issuer),          *std::move(authorizationEndpoint),
                                     *std::move(tokenEndpoint),   *std::move(registrationEndpoint),
                                     *std::move(grantTypes),      *std::move(challengeMethods),
                                     *std::move(authMethods)};
}

void checkProtectedResourceMetadata(std::string_view body, const std::string& publicEndpoint,
                                    const std::string& publicOrigin) {
  auto metadata = ProtectedResourceMetadata::decode(body);
  // The test for a missing record must stay first, since the later operands dereference it.
  if (!metadata || metadata->resource != publicEndpoint ||
      !contains(metadata->authorizationServers, publicOrigin) ||
      !contains(metadata->bearerMethodsSupported, "header")) {
    throw config::ValidationError(config::L10n::text(kProtectedResourceMetadataInvalid));
  }
}

void checkAuthorizationServerMetadata(std::string_view body, const std::string& publicOrigin) {
  auto metadata = AuthorizationServerMetadata::decode(body);
  // The endpoints are built by plain joining, so publicOrigin needs to come without a trailing
  // slash: with one, the expected token endpoint would contain "//oauth/token".
  if (!metadata || metadata->issuer != publicOrigin ||
      metadata->authorizationEndpoint != publicOrigin + "/oauth/authorize" ||
      metadata->tokenEndpoint != publicOrigin + "/oauth/token" ||
      metadata->registrationEndpoint != publicOrigin + "/register" ||
      !contains(metadata->grantTypesSupported, "authorization_code") ||
      !contains(metadata->grantTypesSupported, "refresh_token") ||
      !contains(metadata->codeChallengeMethodsSupported, "S256") ||
      !contains(metadata->tokenEndpointAuthMethodsSupported, "none")) {
    throw config::ValidationError(config::L10n::text(kAuthorizationServerMetadataInvalid));
  }
}

}  // namespace tessel::install
