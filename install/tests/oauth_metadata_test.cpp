/*
 * Runs JSON texts through the two OAuth metadata checks and compares each outcome with what a
 * table row expects, one table for the protected-resource document and one for the
 * authorization-server document. A small wrapper around each check turns its result into a string,
 * either the word passes or the message of the thrown ValidationError, so accepted and refused
 * rows go through one comparison. The decoder of the protected-resource document is also called
 * directly, to see which members it keeps when no endpoint is involved. The tests share constants
 * but no mutable state, so their order does not matter.
 */
#include "install/oauth_metadata.h"

#include <gtest/gtest.h>

#include <string>

#include "config/validation_error.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

// The protected-resource rows spell this URL out again inside their JSON, so a change here has to
// be made there too. The match is by exact text: a trailing slash, or MCP for mcp in the host, is
// refused.
constexpr const char* kEndpoint = "https://mcp.example.test/mcp";
// Has no trailing slash, and the rows depend on that: the same text with a slash at the end is
// refused both as an entry of authorization_servers and as the issuer.
constexpr const char* kOrigin = "https://mcp.example.test";

// One row for either table. A flag is enough for the outcome because the refusals within a table
// share a single message, whatever the reason for the refusal.
struct DocumentCase {
  // Shown in the failure trace. The rows run in a loop inside one test, so this is what tells a
  // reader which document went wrong.
  const char* name;
  // The document as sent, held in a raw string literal so the JSON quotes need no escaping. Such a
  // literal ends at the first closing parenthesis followed by a quote, so a document containing
  // that pair needs a custom delimiter.
  const char* json;
  // True expects the check to return normally; false expects a ValidationError with the message of
  // the table's own document.
  bool passes;
};

// Catches ValidationError and nothing else. A parser exception that escaped the check, say for the
// HTML row, would therefore end the whole test as a failure instead of being mistaken for a proper
// refusal.
std::string checkedProtectedResource(const std::string& json) {
  try {
    // The check reports a refusal by throwing, so reaching the next line is the proof that the
    // document was accepted.
    checkProtectedResourceMetadata(json, kEndpoint, kOrigin);
    return "passes";
  } catch (const config::ValidationError& error) {
    // Returned by value, so the text outlives the exception object, which is gone once the handler
    // ends.
    return error.message;
  }
}

// The same wrapper for the other document. This check gets the origin alone: the endpoint URLs it
// accepts lie under that origin, at /oauth/authorize, /oauth/token and /register.
std::string checkedAuthorizationServer(const std::string& json) {
  try {
    checkAuthorizationServerMetadata(json, kOrigin);
    return "passes";
  } catch (const config::ValidationError& error) {
    return error.message;
  }
}

// The rows pin three rules. The resource must equal the endpoint exactly; the two arrays must
// contain the origin and the word header, at any position and beside other strings; and the listed
// members must be present with the right type. So body plus header passes and body alone fails,
// while a 7 beside a correct origin fails on type although the origin is there.
TEST(ProtectedResourceMetadataTest, ChecksTheDocumentAgainstEndpointAndOrigin) {
  // The first row is the accepted baseline, and many refused rows change a single thing in it, so
  // that a refusal can be put down to that change. Keep that when adding rows: a document with two
  // faults would still be refused if one of the two rules were lost.
  const DocumentCase cases[] = {
      {"valid",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       true},
      {"resource is the origin without /mcp",
       R"({"resource":"https://mcp.example.test","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       false},
      {"resource with a trailing slash",
       R"({"resource":"https://mcp.example.test/mcp/","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       false},
      {"resource in another case",
       R"({"resource":"https://MCP.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       false},
      {"origin second among servers",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://auth.other.test","https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       true},
      {"origin with a trailing slash among servers",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test/"],"bearer_methods_supported":["header"]})",
       false},
      {"no servers",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":[],"bearer_methods_supported":["header"]})",
       false},
      {"body only",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["body"]})",
       false},
      {"body and header",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["body","header"]})",
       true},
      {"a string for the servers array",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":"https://mcp.example.test","bearer_methods_supported":["header"]})",
       false},
      {"a number inside an array",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test",7],"bearer_methods_supported":["header"]})",
       false},
      {"camelCase keys",
       R"({"resource":"https://mcp.example.test/mcp","authorizationServers":["https://mcp.example.test"],"bearerMethodsSupported":["header"]})",
       false},
      {"a null member",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":null})",
       false},
      {"missing resource",
       R"({"authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"]})",
       false},
      {"extra members of any type",
       R"({"resource":"https://mcp.example.test/mcp","authorization_servers":["https://mcp.example.test"],"bearer_methods_supported":["header"],"scopes_supported":["mcp"],"x":null,"y":{"z":[1,true]},"n":3.5})",
       true},
      {"an array root", R"([{"resource":"https://mcp.example.test/mcp"}])", false},
      {"not JSON", "<html>530</html>", false},
      {"empty body", "", false},
  };
  // The check sees nothing but the row's text and the constants, so rows can be added or reordered
  // freely.
  for (const DocumentCase& testCase : cases) {
    // The trace lasts until the end of this iteration, so a failure carries the name of its own
    // row and not those of earlier ones.
    SCOPED_TRACE(testCase.name);
    // The explicit std::string gives both arms of the conditional a common type. Comparing the
    // message, and not just the fact of a throw, also catches a document refused with the wrong
    // text.
    EXPECT_EQ(checkedProtectedResource(testCase.json),
              testCase.passes ? "passes" : std::string(kProtectedResourceMetadataInvalid));
  }
}

// Decoding looks at names and types, not at meaning: r is no endpoint and the empty method list
// names no header, yet the text decodes. Matching against the endpoint and origin is left to the
// check. The unlisted member other is dropped without an error.
TEST(ProtectedResourceMetadataTest, DecodesTheListedMembers) {
  auto decoded = ProtectedResourceMetadata::decode(
      R"({"resource":"r","authorization_servers":["a","b"],"bearer_methods_supported":[],"other":1})");
  // Must be an ASSERT, because the next line dereferences the result and that is undefined for an
  // empty optional.
  ASSERT_TRUE(decoded.has_value());
  // The extra parentheses keep the macro from splitting the braced value at its commas. The last
  // pair of braces stands for the empty bearer_methods_supported, so an empty array decodes to an
  // empty list and is not treated as missing.
  EXPECT_EQ(*decoded, (ProtectedResourceMetadata{"r", {"a", "b"}, {}}));
}

// The issuer and the three endpoints are compared exactly, so /authorize without /oauth is
// refused, and so is a token endpoint on another host. The arrays need certain entries and
// tolerate more: both authorization_code and refresh_token among the grants, S256 among the
// challenge methods and none among the auth methods. Order is free, as the row with
// client_credentials in front shows.
TEST(AuthorizationServerMetadataTest, ChecksTheDocumentAgainstTheOrigin) {
  // Two rows are easy to misread. The plain-challenge row also lists s256 in lower case, which
  // proves that the match is case-sensitive. The extra-members row has a null scopes_supported and
  // a numeric revocation_endpoint and still passes, because types matter for the listed members
  // alone, whereas a null issuer is refused.
  const DocumentCase cases[] = {
      {"valid",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       true},
      {"issuer with a trailing slash",
       R"({"issuer":"https://mcp.example.test/","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"no registration_endpoint",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"authorize endpoint elsewhere",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"token endpoint elsewhere",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://other.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"registration with a trailing slash",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register/","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"no refresh_token grant",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"grants in another order with a third",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["client_credentials","refresh_token","authorization_code"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       true},
      {"only plain challenges",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["plain","s256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"another auth method beside none",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["client_secret_post","none"]})",
       true},
      {"only other auth methods",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["client_secret_basic","client_secret_post"]})",
       false},
      {"camelCase keys",
       R"({"issuer":"https://mcp.example.test","authorizationEndpoint":"https://mcp.example.test/oauth/authorize","tokenEndpoint":"https://mcp.example.test/oauth/token","registrationEndpoint":"https://mcp.example.test/register","grantTypesSupported":["authorization_code","refresh_token"],"codeChallengeMethodsSupported":["S256"],"tokenEndpointAuthMethodsSupported":["none"]})",
       false},
      {"a null member",
       R"({"issuer":null,"authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"a string for an array",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":"S256","token_endpoint_auth_methods_supported":["none"]})",
       false},
      {"extra members of any type",
       R"({"issuer":"https://mcp.example.test","authorization_endpoint":"https://mcp.example.test/oauth/authorize","token_endpoint":"https://mcp.example.test/oauth/token","registration_endpoint":"https://mcp.example.test/register","grant_types_supported":["authorization_code","refresh_token"],"code_challenge_methods_supported":["S256"],"token_endpoint_auth_methods_supported":["none"],"response_types_supported":["code"],"scopes_supported":null,"revocation_endpoint":5,"x":{"y":false}})",
       true},
      {"not JSON", "{", false},
  };
  // The last row, a lone opening brace, is cut-off JSON and has to end in the same ValidationError
  // as a well-formed document with wrong values.
  for (const DocumentCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // Expects the constant for the authorization-server document, so a check that reported the
    // other document's constant here would be noticed wherever the two texts differ.
    EXPECT_EQ(checkedAuthorizationServer(testCase.json),
              testCase.passes ? "passes" : std::string(kAuthorizationServerMetadataInvalid));
  }
}

}  // namespace
}  // namespace tessel::install
