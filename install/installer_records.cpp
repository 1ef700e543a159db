/*
 * Decodes the JSON report of an install into an InstallResult and renders the install records as
 * text that is fit for a log or a test failure. Decoding parses the text, insists on an object,
 * then pulls each key through a typed helper that throws std::invalid_argument at the first
 * mismatch. The printers share two helpers, one that hides a single secret and one that reduces an
 * environment text to its size and keys.
 */
#include "install/installer_records.h"

#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "config/service/managed_environment.h"

namespace tessel::install {
namespace {

// An empty secret prints as "" so that it can be told from a set one, whose length stays hidden
// too.
std::string masked(const std::string& secret) { return secret.empty() ? "\"\"" : "<masked>"; }

// The message names the key and the expected type but not the value found, which may be a
// credential.
[[noreturn]] void refuse(std::string_view key, std::string_view expected) {
  throw std::invalid_argument("install result: \"" + std::string(key) + "\" must be " +
                              std::string(expected));
}

std::string requiredString(const base::Json& object, std::string_view key) {
  std::optional<std::string> value = base::stringMember(object, key);
  if (!value) refuse(key, "a string");
  return *value;
}

bool requiredBool(const base::Json& object, std::string_view key) {
  std::optional<bool> value = base::boolMember(object, key);
  if (!value) refuse(key, "a boolean");
  return *value;
}

int requiredInt(const base::Json& object, std::string_view key) {
  std::optional<std::int64_t> value = base::int64Member(object, key);
  // The range is checked before the cast: 2147483648 fits the 64-bit value but not a 32-bit int,
  // so it is refused rather than narrowed.
  if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
    refuse(key, "an integer");
  }
  return static_cast<int>(*value);
}

// The keys of a KEY=VALUE text, never its values: the texts carry the access key and passwords.
std::string keysOf(const std::string& environment) {
  // The size counts the whole text, values included: "A=1" and "B=2", each ended by a newline,
  // give "<8 bytes: A, B>".
  std::string keys;
  for (const auto& [key, value] : config::ManagedEnvironment::parseValues(environment)) {
    if (!keys.empty()) keys += ", ";
    keys += key;
  }
  return "<" + std::to_string(environment.size()) + " bytes: " + keys + ">";
}

}  // namespace

InstallResult InstallResult::decode(std::string_view json) {
  base::Json object;
  try {
    object = base::parseJson(json);
  } catch (const base::JsonError& error) {
    throw std::invalid_argument(std::string("install result: ") + error.what());
  }
  if (!object.is_object()) throw std::invalid_argument("install result: not a JSON object");
  InstallResult result;
  // Only presence, type and int range are checked, so a schema_version of 2 or an ok of false
  // decodes as given.
  result.schemaVersion = requiredInt(object, "schema_version");
  result.ok = requiredBool(object, "ok");
  result.version = requiredString(object, "version");
  result.healthy = requiredBool(object, "healthy");
  result.localMCPURL = requiredString(object, "local_mcp_url");
  result.tunnelMode = requiredString(object, "tunnel_mode");
  result.publicURL = requiredString(object, "public_url");
  result.publicMCPURL = requiredString(object, "public_mcp_url");
  result.authToken = requiredString(object, "auth_token");
  result.oauthPassword = requiredString(object, "oauth_password");
  return result;
}

void PrintTo(const InstallRequest& request, std::ostream* out) {
  *out << "{mode: " << config::rawValue(request.mode) << ", serverURL: \"" << request.serverURL
       << "\", tunnelToken: " << masked(request.tunnelToken) << "}";
}

void PrintTo(const InstallResult& result, std::ostream* out) {
  *out << "{schemaVersion: " << result.schemaVersion << ", ok: " << result.ok << ", version: \""
       << result.version << "\", healthy: " << result.healthy << ", localMCPURL: \""
       << result.localMCPURL << "\", tunnelMode: \"" << result.tunnelMode << "\", publicURL: \""
       << result.publicURL << "\", publicMCPURL: \"" << result.publicMCPURL
       << "\", authToken: " << masked(result.authToken)
       << ", oauthPassword: " << masked(result.oauthPassword) << "}";
}

// The optional token has three renderings: none when absent, "" when present but empty, <masked>
// otherwise.
void PrintTo(const PreparedConfiguration& configuration, std::ostream* out) {
  *out << "{environment: " << keysOf(configuration.environment)
       << ", tunnelEnvironment: " << keysOf(configuration.tunnelEnvironment) << ", tunnelToken: "
       << (configuration.tunnelToken ? masked(*configuration.tunnelToken) : "none")
       << ", authToken: " << masked(configuration.authToken)
       << ", oauthPassword: " << masked(configuration.oauthPassword) << "}";
}

void PrintTo(const FileSnapshot& snapshot, std::ostream* out) {
  *out << "{url: \"" << snapshot.url.string() << "\", data: ";
  // An empty file prints "<0 bytes>" and a missing one "none", since the snapshot keeps the two
  // apart.
  if (snapshot.data) {
    *out << "<" << snapshot.data->size() << " bytes>";
  } else {
    *out << "none";
  }
  *out << "}";
}

}  // namespace tessel::install
