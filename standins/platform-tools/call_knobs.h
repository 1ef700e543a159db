#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"

namespace tessel::standins {

// What the knobs of one tool call ask for before its work. Knobs live under the tool's name in
// knobs.json; a member named for the verb ("verify", "attach", ...) holds knobs for that verb
// alone and wins over the tool's own:
//   {"hdiutil": {"delay": 0.5, "attach": {"exit": 1}}, "codesign": {"hang": true}}
// A knob can make a call fail, hang or end with another status, never make refused work pass:
// "exit": 0 is ignored and the work runs.
struct CallKnobs {
  // "exit": N (N != 0), or "fail": true for 1 — the call ends at once with this status.
  std::optional<int> exitStatus = std::nullopt;
  // "hang": true — the call blocks until it is killed.
  bool hang = false;
  // "delay": seconds — the call waits this long before anything else.
  double delaySeconds = 0;

  bool operator==(const CallKnobs&) const = default;
};

// The knobs of `verb` within one tool's knob object.
CallKnobs parseCallKnobs(const base::Json& toolKnobs, std::string_view verb);

// The knobs of this call of `program` (none when the tool runs without HOME).
CallKnobs callKnobs(std::string_view program, std::string_view verb);

// Acts on knobs: waits out a delay, hangs, or returns the forced exit status after saying so
// on stderr; none means the work goes on.
std::optional<int> applyCallKnobs(const CallKnobs& knobs, std::string_view program);

}  // namespace tessel::standins
