#pragma once

#include <map>
#include <string>

#include "base/json.h"

// The test-only side of the fault hooks (fault_hooks.h): what they are told to do. Linked only
// into test-only builds.
namespace tessel::faulthooks {

// What happens at a named crash point.
enum class FaultAction { kill, hang, fail };

// What the hooks do from its installation on; counts start at 1 with the installation.
struct FaultPlan {
  // The Nth atomic write fails with its temporary filled, just before the rename; 0 never.
  int failWrite = 0;
  // The process raises SIGKILL right after the Nth atomic rename; 0 never.
  int killAfterRename = 0;
  // The crash points that act, by name; the others do nothing.
  std::map<std::string, FaultAction> points{};
  // Factor applied to long waits (scaled()); 1 leaves them as they are.
  double timeScale = 1.0;

  bool operator==(const FaultPlan&) const = default;
};

// Replaces the plan of this process and restarts both counts.
void install(const FaultPlan& plan);

// The plan a JSON object describes, as a test writes it into the arbiter's knobs:
// {"fail_write": N, "kill_after_rename": N, "time_scale": X, "points": {"<point>": "kill"|"hang"|"fail"}}.
// Members missing, of another type or with another action are left at their defaults.
FaultPlan planFromJson(const base::Json& knobs);

}  // namespace tessel::faulthooks
