/*
 * Turns the knobs JSON into EdgeKnobs and answers lookups by request path. Parsing is lenient:
 * what is absent or of the wrong type leaves a default or an empty table. The fail_first count is
 * only carried here; the server does the counting.
 */
#include "standins/public-edge/edge_knobs.h"

#include "standins/common/standin_state.h"

namespace tessel::standins::edge {
namespace {

// An entry whose status is not a JSON integer is skipped alone: 503 is kept, "503" is not.
std::map<std::string, int> statusTable(const base::Json& knobs, std::string_view name) {
  std::map<std::string, int> table;
  base::Json own = base::objectMember(knobs, name).value_or(base::Json::object());
  for (const auto& [path, status] : own.items()) {
    if (status.is_number_integer()) table[path] = status.get<int>();
  }
  return table;
}

}  // namespace

std::optional<int> EdgeKnobs::forcedStatus(const std::string& path, bool authenticated) const {
  // The general table wins over the unauthenticated one when both name the path.
  if (auto found = forceStatus.find(path); found != forceStatus.end()) return found->second;
  if (authenticated) return std::nullopt;
  if (auto found = forceUnauthenticatedStatus.find(path); found != forceUnauthenticatedStatus.end()) {
    return found->second;
  }
  return std::nullopt;
}

std::optional<std::string> EdgeKnobs::rewrittenBody(const std::string& path) const {
  if (auto found = rewrite.find(path); found != rewrite.end()) return found->second;
  return std::nullopt;
}

EdgeKnobs parseEdgeKnobs(const base::Json& knobs) {
  EdgeKnobs parsed;
  if (!knobs.is_object()) return parsed;
  if (auto failFirst = base::objectMember(knobs, "fail_first")) {
    parsed.failFirstCount = static_cast<int>(base::int64Member(*failFirst, "count").value_or(0));
    parsed.failFirstStatus = static_cast<int>(base::int64Member(*failFirst, "status").value_or(503));
    // The whole member is kept as text, so changing the status from 503 to 530 restarts the count
    // even when the count stays the same.
    parsed.failFirstText = base::writeJson(*failFirst);
  }
  parsed.forceStatus = statusTable(knobs, "force_status");
  parsed.forceUnauthenticatedStatus = statusTable(knobs, "force_unauthenticated_status");
  base::Json rewrite = base::objectMember(knobs, "rewrite").value_or(base::Json::object());
  for (const auto& [path, body] : rewrite.items()) {
    parsed.rewrite[path] = body.is_string() ? body.get<std::string>() : base::writeJson(body);
  }
  return parsed;
}

EdgeKnobs readEdgeKnobs() { return parseEdgeKnobs(knobsFor("public-edge")); }

}  // namespace tessel::standins::edge
