/*
 * Keeps requests as one JSON record per line, so that a process other than the server can read
 * them back as the same structs. Writer and reader both take the path from releaseRequestLogFile.
 * Headers are stored as an array of two-element arrays, not as an object, which keeps their order
 * and any repeated names.
 */
#include "standins/release-server/release_request_log.h"

#include <fstream>

#include "base/json.h"
#include "base/text.h"
#include "standins/common/standin_state.h"

namespace tessel::standins::release {
namespace {

// JSON text has to be UTF-8, but a client may send any bytes. A string with invalid bytes is
// replaced whole, so the record stays writable and those bytes are lost.
std::string loggable(const std::string& text) { return base::isValidUtf8(text) ? text : "<not UTF-8>"; }

}  // namespace

std::optional<std::string> ReleaseRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (base::asciiLowercased(key) == base::asciiLowercased(name)) return value;
  }
  return std::nullopt;
}

std::filesystem::path releaseRequestLogFile(const std::filesystem::path& stateFolder) {
  return stateFolder / "release-server" / "requests.jsonl";
}

void appendReleaseRequest(const std::filesystem::path& stateFolder, const ReleaseRequest& request) {
  base::Json headers = base::Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back({loggable(name), loggable(value)});
  appendStateLine(releaseRequestLogFile(stateFolder),
                  {{"method", loggable(request.method)}, {"path", loggable(request.path)}, {"headers", headers}});
}

std::vector<ReleaseRequest> readReleaseRequests(const std::filesystem::path& stateFolder) {
  std::vector<ReleaseRequest> requests;
  std::ifstream in(releaseRequestLogFile(stateFolder), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    base::Json record = base::parseJson(line);
    ReleaseRequest request{base::stringMember(record, "method").value_or(""),
                           base::stringMember(record, "path").value_or(""), {}};
    for (const auto& pair : base::arrayMember(record, "headers").value_or(base::Json::array())) {
      // A header entry of any other shape is dropped, while its request is still returned.
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace tessel::standins::release
