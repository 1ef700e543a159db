/*
 * Appends requests to a JSON Lines log and reads that log back as records. Writing replaces the
 * Authorization value by its digest, then stores each text as a JSON string or a hex object;
 * reading undoes the hex but cannot undo the digest. Both sides share the file name, but the
 * writer finds the folder through HOME while the reader is handed it. The writer swallows its
 * failures, whereas the reader lets a bad line throw.
 */
#include "standins/common/mcp_request_log.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "base/hex.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return base::asciiLowercased(a) == base::asciiLowercased(b);
}

// The returned predicate holds a view of `name`, not a copy, so it must not outlive the characters
// behind it. Both callers use it up within one expression.
auto named(std::string_view name) {
  return [name](const std::pair<std::string, std::string>& field) {
    return equalsIgnoringAsciiCase(field.first, name);
  };
}

// JSON strings must be UTF-8; other bytes keep their exact value as hex.
base::Json textOrHex(std::string_view bytes) {
  if (base::isValidUtf8(bytes)) return std::string(bytes);
  return base::Json{{"hex", base::hexEncode(bytes)}};
}

// Reverses textOrHex: a string comes back as it is, and {"hex": "ff"} becomes the single byte
// 0xFF.
std::string textFrom(const base::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  auto digits = base::stringMember(value, "hex");
  auto bytes = digits ? base::hexDecode(*digits) : std::nullopt;
  if (!bytes) throw base::JsonError("an MCP request log value is neither text nor hex");
  return *bytes;
}

// A missing member leaves its default, such as status 0 or no headers, while a method, path or
// body that is present in the wrong form throws through textFrom.
MCPRequestRecord recordFrom(const base::Json& line) {
  MCPRequestRecord record;
  if (line.contains("method")) record.method = textFrom(line["method"]);
  if (line.contains("path")) record.path = textFrom(line["path"]);
  record.status = static_cast<int>(base::int64Member(line, "status").value_or(0));
  if (line.contains("body")) record.body = textFrom(line["body"]);
  for (const base::Json& field : base::arrayMember(line, "headers").value_or(base::Json::array())) {
    if (!field.is_array() || field.size() != 2 || !field[0].is_string()) {
      throw base::JsonError("an MCP request log header is not a [name, value] pair");
    }
    record.headers.emplace_back(field[0].get<std::string>(), textFrom(field[1]));
  }
  return record;
}

}  // namespace

// A field sent with an empty value also gives an empty string; hasHeader tells that case from a
// missing field.
std::string MCPRequestRecord::header(std::string_view name) const {
  auto found = std::ranges::find_if(headers, named(name));
  return found == headers.end() ? std::string() : found->second;
}

bool MCPRequestRecord::hasHeader(std::string_view name) const {
  return std::ranges::any_of(headers, named(name));
}

std::string redactedAuthorization(std::string_view value) {
  constexpr std::string_view kBearer = "Bearer ";
  // The match is case-sensitive: "bearer abc" falls through to the line below and is digested
  // whole, scheme included.
  if (value.starts_with(kBearer)) return "Bearer sha256:" + base::sha256Hex(value.substr(kBearer.size()));
  return "sha256:" + base::sha256Hex(value);
}

void recordMCPRequest(std::string_view method, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body, int status) {
  auto folder = standinStateFolder();
  if (!folder) return;
  try {
    base::Json fields = base::Json::array();
    for (const auto& [name, value] : headers) {
      // Redaction comes before textOrHex, so even an Authorization value that is not UTF-8 reaches
      // the log as a digest and not as the hex of its bytes.
      bool secret = equalsIgnoringAsciiCase(name, "Authorization");
      std::string logged = secret ? redactedAuthorization(value) : value;
      fields.push_back(base::Json::array({textOrHex(name), textOrHex(logged)}));
    }
    base::Json line = {{"method", textOrHex(method)}, {"path", textOrHex(path)}, {"headers", fields},
                       {"body", textOrHex(body)}, {"status", status},
                       {"pid", static_cast<long long>(::getpid())}};
    appendStateLine(*folder / std::string(kMCPRequestLogFileName), line);
  } catch (const std::exception&) {
    // The log is for tests to read; it never changes how the Core answers.
  }
}

std::vector<MCPRequestRecord> recordedMCPRequests(const std::filesystem::path& stateFolder) {
  std::vector<MCPRequestRecord> records;
  auto text = readStateFile(stateFolder / std::string(kMCPRequestLogFileName));
  if (!text) return records;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) records.push_back(recordFrom(base::parseJson(line)));
  }
  return records;
}

}  // namespace tessel::standins
