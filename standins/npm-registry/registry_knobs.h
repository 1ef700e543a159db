#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/json.h"

namespace tessel::standins::npm_registry {

// The registry's knobs: the "npm-registry" member of the stand-ins' knobs.json, read afresh for
// every request; a missing or malformed member counts as no knobs.
//
//   "status": N                   every request is answered N with a short text body
//   "redirect": {"status": 301|302, "location": "<URL>"}
//                                 every request is answered so, with that Location
//   "body_bytes": N               a "latest" document is padded with spaces to N bytes
//   "latest_body": "<text>"       a "latest" document is replaced by the text
//   "stall_ms": N                 a "latest" document stops halfway for N ms, then goes on
//   "tarball_host": {"<package>": "<host>"}
//                                 the package's tarball URLs name that host (same scheme, port)
//   "wrong_integrity": ["<package>", ...]
//                                 the package's integrity is that of other bytes; its tarball is
//                                 served once, and a repeated download (npm's retry) gets 404
//   "latest": {"<package>": "<version>"}
//                                 the package's "latest" dist-tag names that version (a newer one)
struct RegistryKnobs {
  std::optional<int> status;
  std::optional<int> redirectStatus;
  std::string redirectLocation;
  std::optional<std::size_t> bodyBytes;
  std::optional<std::string> latestBody;
  int stallMilliseconds = 0;
  std::map<std::string, std::string> tarballHost;
  std::set<std::string> wrongIntegrity;
  std::map<std::string, std::string> latest;

  bool operator==(const RegistryKnobs&) const = default;
};

// The knobs in the "npm-registry" member `knobs`; members of the wrong type are ignored.
RegistryKnobs parseRegistryKnobs(const base::Json& knobs);

// The knobs of the running HOME's knobs.json.
RegistryKnobs readRegistryKnobs();

}  // namespace tessel::standins::npm_registry
