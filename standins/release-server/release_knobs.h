#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/json.h"

namespace tessel::standins::release {

// What the release server does wrong for one path.
struct ReleaseFault {
  // How the answer declares its body's length.
  enum class Length {
    // Content-Length: the number of bytes sent.
    exact,
    // No Content-Length; the body is sent chunked.
    chunked,
    // Content-Length: `givenLength`, whatever is sent.
    given,
  };

  // The status to answer with instead of the file (its body is then empty).
  std::optional<int> status = std::nullopt;
  // A Location header to add.
  std::optional<std::string> location = std::nullopt;
  Length length = Length::exact;
  std::uint64_t givenLength = 0;
  // Bytes ("x") sent after the file's end.
  std::uint64_t extraBytes = 0;
  // Bytes left out at the file's end.
  std::uint64_t missingBytes = 0;
  // The offset of a byte whose lowest bit is flipped on its way out.
  std::optional<std::uint64_t> flipBitAt = std::nullopt;
  // After this many body bytes the server sends nothing more until it stops.
  std::optional<std::uint64_t> stallAfter = std::nullopt;

  bool operator==(const ReleaseFault&) const = default;
};

// The release server's knobs: the "release-server" member of the stand-ins' knobs.json, read
// afresh for every request, mapping a request path to its fault:
//
//   {"/<path>": {"status": N, "location": "<url>", "length": "exact" | "none" | N,
//                "extra_bytes": N, "missing_bytes": N, "flip_bit": <offset>, "stall_after": N}}
//
// Members of the wrong type are ignored; a path without an entry is served as it is.
using ReleaseKnobs = std::map<std::string, ReleaseFault>;

// The knobs in the "release-server" member `knobs`.
ReleaseKnobs parseReleaseKnobs(const base::Json& knobs);

// The knobs of the running HOME's knobs.json.
ReleaseKnobs readReleaseKnobs();

}  // namespace tessel::standins::release
