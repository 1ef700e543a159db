/*
 * Keeps the registry's request log as one JSON object per line and reads it back into the same
 * structs. The server appends a line per request, and tests read the file to see what a client
 * sent. Header fields are stored as an array of [name, value] pairs, because an object would lose
 * their order and any repeated names.
 */
#include "standins/npm-registry/registry_request_log.h"

#include <sstream>

#include "base/json.h"
#include "base/text.h"
#include "standins/common/standin_state.h"

namespace tessel::standins::npm_registry {
namespace {

// JSON text has to be UTF-8, so other bytes are replaced by a note of their length: three invalid
// bytes become "<3 bytes, not UTF-8>". Such a value cannot be recovered from the log.
std::string loggable(const std::string& bytes) {
  return base::isValidUtf8(bytes) ? bytes : "<" + std::to_string(bytes.size()) + " bytes, not UTF-8>";
}

std::filesystem::path logFile(const std::filesystem::path& stateFolder) {
  return registryFolder(stateFolder) / "requests.jsonl";
}

}  // namespace

std::optional<std::string> RegistryRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Both sides are lowercased, so header("accept") finds "Accept"; a later field of the same
    // name is not reached.
    if (base::asciiLowercased(key) == base::asciiLowercased(name)) return value;
  }
  return std::nullopt;
}

std::filesystem::path registryFolder(const std::filesystem::path& stateFolder) { return stateFolder / "npm-registry"; }

void appendRegistryRequest(const std::filesystem::path& stateFolder, const RegistryRequest& request) {
  base::Json headers = base::Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({loggable(name), loggable(value)});
  appendStateLine(logFile(stateFolder), {{"method", loggable(request.method)},
                                         {"target", loggable(request.target)},
                                         {"headers", headers},
                                         {"status", request.status}});
}

std::vector<RegistryRequest> readRegistryRequests(const std::filesystem::path& stateFolder) {
  std::vector<RegistryRequest> requests;
  // A log that cannot be read counts as empty text, so the loop does not run and the result is an
  // empty list.
  std::istringstream in(readStateFile(logFile(stateFolder)).value_or(""));
  for (std::string text; std::getline(in, text);) {
    if (text.empty()) continue;
    base::Json line = base::parseJson(text);
    RegistryRequest request;
    request.method = base::stringMember(line, "method").value_or("");
    request.target = base::stringMember(line, "target").value_or("");
    base::Json headers = base::arrayMember(line, "headers").value_or(base::Json::array());
    for (const auto& pair : headers) {
      request.headers.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    }
    request.status = static_cast<int>(base::int64Member(line, "status").value_or(0));
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace tessel::standins::npm_registry
