#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::standins::edge {

// One request the public edge answered, as its log keeps it. An Authorization value is never
// kept: "Bearer <key>" becomes "Bearer sha256:<hex of key>", any other value "sha256:<hex>".
struct EdgeRequest {
  std::string method;
  // The request target as sent: path and query.
  std::string path;
  // The Host header as sent.
  std::string host;
  // The header fields as the server read them (ordered by name, case ignored).
  std::vector<std::pair<std::string, std::string>> headers;
  // The request body; a body that is not UTF-8 is replaced by "<N bytes, not UTF-8>".
  std::string body;
  int status = 0;
  // True when the answer came from the registered tunnel's target.
  bool forwarded = false;
  // The answer's body, as relayed or made by the edge (not UTF-8: replaced as above).
  std::string responseBody;

  bool operator==(const EdgeRequest&) const = default;

  // The value of the first header named `name` (case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// The log's stand-in for an Authorization value.
std::string maskedAuthorization(std::string_view value);

// "<edge folder>/requests.jsonl".
std::filesystem::path requestLogFile(const std::filesystem::path& stateFolder);

// Appends one JSON line (one write of an O_APPEND descriptor); never throws.
void appendEdgeRequest(const std::filesystem::path& stateFolder, const EdgeRequest& request);

// Every request logged so far, oldest first (for tests); empty without a log.
std::vector<EdgeRequest> readEdgeRequests(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::edge
