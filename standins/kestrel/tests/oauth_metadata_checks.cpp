/*
 * Judges whether an OAuth metadata document would be accepted and answers with a plain yes or no.
 * Both public checks parse the body into a JSON object, decode the members they need into
 * optionals, refuse if one did not decode, and compare values last. A malformed body therefore
 * ends as false, like a wrong value does.
 */
#include "standins/kestrel/tests/oauth_metadata_checks.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace tessel::standins::testing {
namespace {

// One element that is not a string voids the whole list: ["header", 5] gives nullopt, not
// {"header"}. An empty array does decode, to a list in which holds() finds nothing.
std::optional<std::vector<std::string>> strings(const base::Json& object, const char* key) {
  auto array = base::arrayMember(object, key);
  if (!array) return std::nullopt;
  std::vector<std::string> values;
  for (const auto& element : *array) {
    if (!element.is_string()) return std::nullopt;
    values.push_back(element.get<std::string>());
  }
  return values;
}

bool holds(const std::vector<std::string>& values, std::string_view wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// A parse error becomes nullopt here instead of leaving the check as an exception; valid JSON that
// is no object, such as [], ends the same way.
std::optional<base::Json> object(std::string_view body) {
  try {
    base::Json parsed = base::parseJson(body);
    if (parsed.is_object()) return parsed;
  } catch (const base::JsonError&) {
  }
  return std::nullopt;
}

}  // namespace

bool passesProtectedResourceCheck(std::string_view body, std::string_view endpoint, std::string_view origin) {
  auto document = object(body);
  if (!document) return false;
  auto resource = base::stringMember(*document, "resource");
  auto servers = strings(*document, "authorization_servers");
  auto methods = strings(*document, "bearer_methods_supported");
  if (!resource || !servers || !methods) return false;
  return *resource == endpoint && holds(*servers, origin) && holds(*methods, "header");
}

bool passesAuthorizationServerCheck(std::string_view body, std::string_view origin) {
  auto document = object(body);
  if (!document) return false;
  std::string base(origin);
  auto issuer = base::stringMember(*document, "issuer");
  auto authorization = base::stringMember(*document, "authorization_endpoint");
  auto token = base::stringMember(*document, "token_endpoint");
  auto registration = base::stringMember(*document, "registration_endpoint");
  auto grants = strings(*document, "grant_types_supported");
  auto challenges = strings(*document, "code_challenge_methods_supported");
  auto authMethods = strings(*document, "token_endpoint_auth_methods_supported");
  // Must precede the comparisons below, which dereference these optionals.
  if (!issuer || !authorization || !token || !registration || !grants || !challenges || !authMethods) return false;
  return *issuer == base && *authorization == base + "/oauth/authorize" && *token == base + "/oauth/token" &&
         *registration == base + "/register" && holds(*grants, "authorization_code") &&
         holds(*grants, "refresh_token") && holds(*challenges, "S256") && holds(*authMethods, "none");
}

}  // namespace tessel::standins::testing
