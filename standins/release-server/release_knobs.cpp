/*
 * Turns the release server's knobs into a map from path to ReleaseFault, one entry at a time.
 * Knobs that are no object give an empty map, and an entry that is no object is skipped.
 */
#include "standins/release-server/release_knobs.h"

#include "standins/common/standin_state.h"

namespace tessel::standins::release {
namespace {

// A negative number counts as absent; cast to unsigned it would become a huge count.
std::optional<std::uint64_t> count(const base::Json& entry, std::string_view name) {
  auto value = base::int64Member(entry, name);
  if (!value || *value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*value);
}

ReleaseFault parseFault(const base::Json& entry) {
  ReleaseFault fault;
  if (auto status = base::int64Member(entry, "status")) fault.status = static_cast<int>(*status);
  fault.location = base::stringMember(entry, "location");
  // "length" has two forms: the string "none" selects a chunked body, and a non-negative number is
  // announced as the Content-Length whatever the real size.
  if (base::stringMember(entry, "length") == "none") fault.length = ReleaseFault::Length::chunked;
  if (auto given = count(entry, "length")) {
    fault.length = ReleaseFault::Length::given;
    fault.givenLength = *given;
  }
  fault.extraBytes = count(entry, "extra_bytes").value_or(0);
  fault.missingBytes = count(entry, "missing_bytes").value_or(0);
  fault.flipBitAt = count(entry, "flip_bit");
  fault.stallAfter = count(entry, "stall_after");
  return fault;
}

}  // namespace

ReleaseKnobs parseReleaseKnobs(const base::Json& knobs) {
  ReleaseKnobs parsed;
  if (!knobs.is_object()) return parsed;
  for (const auto& [path, entry] : knobs.items()) {
    if (entry.is_object()) parsed[path] = parseFault(entry);
  }
  return parsed;
}

ReleaseKnobs readReleaseKnobs() { return parseReleaseKnobs(knobsFor("release-server")); }

}  // namespace tessel::standins::release
