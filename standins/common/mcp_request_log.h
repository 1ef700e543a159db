#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::standins {

// The log of requests to the stand-in Core's /mcp: "mcp-requests.jsonl" in the stand-ins' state
// folder, one compact JSON object per request, appended when the answer is decided:
//
//   {"method":"POST","path":"/mcp","headers":[["Accept","..."],["Authorization","Bearer sha256:<hex>"],...],
//    "body":"...","status":202,"pid":N}
//
// "headers" holds every field the client sent (never the server's pseudo-fields such as
// REMOTE_ADDR), names as sent, in the server's order (by name, ignoring case; repeats in order
// received). An Authorization value is never written in clear: "Bearer <v>" becomes
// "Bearer sha256:" + SHA-256 hex of <v> (so "Bearer " gives the digest of the empty text), any
// other value "sha256:" + the digest of the whole value. A body or header value that is not UTF-8
// is written as {"hex": "<lowercase hex of its bytes>"} in place of the string.
inline constexpr std::string_view kMCPRequestLogFileName = "mcp-requests.jsonl";

// One request to /mcp as the stand-in Core saw and answered it.
struct MCPRequestRecord {
  std::string method;
  std::string path;
  // As described above: the Authorization value already replaced by its digest form.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The status answered.
  int status = 0;

  bool operator==(const MCPRequestRecord&) const = default;

  // The value of the first field named `name` (ignoring ASCII case); empty when there is none.
  std::string header(std::string_view name) const;
  // Whether a field named `name` (ignoring ASCII case) was sent.
  bool hasHeader(std::string_view name) const;
};

// The form an Authorization value takes in the log (see above).
std::string redactedAuthorization(std::string_view value);

// Appends one request to the log in the state folder, redacting its Authorization field; never
// fails the caller (no state folder or a write error leaves the log unchanged).
void recordMCPRequest(std::string_view method, std::string_view path,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body, int status);

// The requests logged in `stateFolder` so far, oldest first; empty when there is no log (for
// tests). Throws base::JsonError for a line that is not a record.
std::vector<MCPRequestRecord> recordedMCPRequests(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins
