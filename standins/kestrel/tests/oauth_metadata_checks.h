#pragma once

#include <string_view>

namespace tessel::standins::testing {

// The installer's check of a protected resource document: it decodes with "resource" (string),
// "authorization_servers" and "bearer_methods_supported" (arrays of strings); "resource" equals
// the public endpoint; the origin is one of the servers; "header" is a bearer method.
bool passesProtectedResourceCheck(std::string_view body, std::string_view endpoint, std::string_view origin);

// The installer's check of an authorization server document: every listed member decodes with its
// type; issuer, authorization, token and registration endpoints are the origin (+ "/oauth/authorize",
// "/oauth/token", "/register"); the grant types hold "authorization_code" and "refresh_token",
// the challenge methods "S256", the token endpoint auth methods "none".
bool passesAuthorizationServerCheck(std::string_view body, std::string_view origin);

}  // namespace tessel::standins::testing
