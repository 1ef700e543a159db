/*
 * Keeps the edge's requests as one JSON object per line and reads them back. Writing goes through
 * toJson, which masks Authorization values and replaces bytes JSON text cannot hold, so neither
 * reaches the file. Reading goes through fromJson and returns the masked or replaced text, not the
 * original. A field added to EdgeRequest has to be handled in both functions.
 */
#include "standins/public-edge/request_log.h"

#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/sha256.h"
#include "base/text.h"
#include "standins/common/standin_state.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins::edge {
namespace {

// Folds ASCII letters only, whatever the locale. The size test comes first because the loop
// indexes b by a's length.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// JSON text has to be UTF-8, so other bytes are reduced to their length: three such bytes become
// "<3 bytes, not UTF-8>".
std::string loggable(const std::string& bytes) {
  if (base::isValidUtf8(bytes)) return bytes;
  return "<" + std::to_string(bytes.size()) + " bytes, not UTF-8>";
}

base::Json toJson(const EdgeRequest& request) {
  // An array of [name, value] pairs rather than an object, so that repeated header names and their
  // order survive.
  base::Json headers = base::Json::array();
  for (const auto& [name, value] : request.headers) {
    headers.push_back({loggable(name), equalsIgnoringCase(name, "Authorization") ? maskedAuthorization(value)
                                                                                  : loggable(value)});
  }
  return {{"method", loggable(request.method)},   {"path", loggable(request.path)},
          {"host", loggable(request.host)},       {"headers", headers},
          {"body", loggable(request.body)},       {"status", request.status},
          {"forwarded", request.forwarded},       {"response_body", loggable(request.responseBody)}};
}

// Tolerates incomplete lines: a missing text becomes empty, a missing status 0, a missing
// forwarded false, and a header entry that is not a pair of strings is left out.
EdgeRequest fromJson(const base::Json& line) {
  EdgeRequest request;
  request.method = base::stringMember(line, "method").value_or("");
  request.path = base::stringMember(line, "path").value_or("");
  request.host = base::stringMember(line, "host").value_or("");
  for (const auto& pair : base::arrayMember(line, "headers").value_or(base::Json::array())) {
    if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
      request.headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  }
  request.body = base::stringMember(line, "body").value_or("");
  request.status = static_cast<int>(base::int64Member(line, "status").value_or(0));
  request.forwarded = base::boolMember(line, "forwarded").value_or(false);
  request.responseBody = base::stringMember(line, "response_body").value_or("");
  return request;
}

}  // namespace

std::optional<std::string> EdgeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string maskedAuthorization(std::string_view value) {
  // The prefix is seven characters long and matched with its case, so "Bearer abc" hashes "abc"
  // alone, while "bearer abc" is hashed whole. Equal keys give equal digests, which lets a test
  // compare them without the key.
  if (value.starts_with("Bearer ")) return "Bearer sha256:" + base::sha256Hex(value.substr(7));
  return "sha256:" + base::sha256Hex(value);
}

std::filesystem::path requestLogFile(const std::filesystem::path& stateFolder) {
  return edgeFolder(stateFolder) / "requests.jsonl";
}

void appendEdgeRequest(const std::filesystem::path& stateFolder, const EdgeRequest& request) {
  appendStateLine(requestLogFile(stateFolder), toJson(request));
}

std::vector<EdgeRequest> readEdgeRequests(const std::filesystem::path& stateFolder) {
  std::vector<EdgeRequest> requests;
  std::ifstream in(requestLogFile(stateFolder), std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) requests.push_back(fromJson(base::parseJson(line)));
  }
  return requests;
}

}  // namespace tessel::standins::edge
