#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace tessel::standins::edge {

// The public edge's knobs: the "public-edge" member of the stand-ins' knobs.json, read afresh
// for every request; a missing or malformed member counts as no knobs.
//
//   "fail_first": {"count": N, "status": 503|530|...}
//       the first N answers under this knob are that status (an HTML error page), registered
//       tunnel or not; a changed knob counts afresh
//   "force_status": {"<path>": N}
//       every request for the path is answered N by the edge itself (empty body), never forwarded
//   "force_unauthenticated_status": {"<path>": N}
//       the same for requests without an Authorization header only
//   "rewrite": {"<path>": text or JSON}
//       the forwarded answer's body is replaced by the text (or the JSON written out); status
//       and headers stay the Core's
struct EdgeKnobs {
  // fail_first: how many answers, and with which status.
  int failFirstCount = 0;
  int failFirstStatus = 503;
  // fail_first as written, so that a changed knob starts a new count.
  std::string failFirstText;
  std::map<std::string, int> forceStatus;
  std::map<std::string, int> forceUnauthenticatedStatus;
  std::map<std::string, std::string> rewrite;

  bool operator==(const EdgeKnobs&) const = default;

  // The status forced for `path`, for a request that carries an Authorization header or not.
  std::optional<int> forcedStatus(const std::string& path, bool authenticated) const;
  // The body that replaces the Core's for `path`.
  std::optional<std::string> rewrittenBody(const std::string& path) const;
};

// The knobs in the "public-edge" member `knobs`; members of the wrong type are ignored.
EdgeKnobs parseEdgeKnobs(const base::Json& knobs);

// The knobs of the running HOME's knobs.json.
EdgeKnobs readEdgeKnobs();

}  // namespace tessel::standins::edge
