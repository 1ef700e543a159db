#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::standins::release {

// One request the release server read, as its log keeps it.
struct ReleaseRequest {
  std::string method;
  // The request target as sent.
  std::string path;
  // The header fields in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;

  bool operator==(const ReleaseRequest&) const = default;

  // The value of the first header named `name` (case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// "<state folder>/release-server/requests.jsonl".
std::filesystem::path releaseRequestLogFile(const std::filesystem::path& stateFolder);

// Appends one JSON line; never throws.
void appendReleaseRequest(const std::filesystem::path& stateFolder, const ReleaseRequest& request);

// Every request logged so far, oldest first (for tests); empty without a log.
std::vector<ReleaseRequest> readReleaseRequests(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::release
