#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessel::standins::npm_registry {

// One request the registry answered.
struct RegistryRequest {
  std::string method;
  // The raw request target: path and query as sent.
  std::string target;
  // The header fields as the server read them (ordered by name, case ignored).
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;

  bool operator==(const RegistryRequest&) const = default;

  // The value of the first header named `name` (case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

// "<state folder>/npm-registry", the registry's own folder.
std::filesystem::path registryFolder(const std::filesystem::path& stateFolder);

// Appends one JSON line to "<registry folder>/requests.jsonl"; never throws.
void appendRegistryRequest(const std::filesystem::path& stateFolder, const RegistryRequest& request);

// Every request logged so far, oldest first (for tests); empty without a log.
std::vector<RegistryRequest> readRegistryRequests(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::npm_registry
