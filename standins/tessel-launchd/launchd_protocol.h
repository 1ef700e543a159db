#pragma once

#include <string>

#include "base/json.h"

// The daemon's side of the one-line JSON exchange with its clients (platform/service_management
// and the launchctl face). A request is an object with a "verb"; an answer has "ok", and a
// refusal also "error" (the text shown) and "exitStatus" (what launchctl exits with).
namespace tessel::standins::launchd {

// Exit statuses of launchctl, carried by refusals.
inline constexpr int kExitFailure = 1;
// bootstrap of a definition that cannot be loaded, or of a label already loaded.
inline constexpr int kExitInputOutput = 5;
// bootout or kickstart -k whose job has not ended within the answer's bound.
inline constexpr int kExitInProgress = 36;
// An argument vector launchctl does not understand.
inline constexpr int kExitUsage = 64;
// A service target that is not loaded (or not registered, for approve and deny).
inline constexpr int kExitNotFound = 113;

// {"ok": true} with `members` added.
inline base::Json acceptedAnswer(base::Json members = base::Json::object()) {
  members["ok"] = true;
  return members;
}

// {"ok": false, "error": message, "exitStatus": exitStatus}.
inline base::Json refusalAnswer(int exitStatus, std::string message) {
  return {{"ok", false}, {"error", std::move(message)}, {"exitStatus", exitStatus}};
}

}  // namespace tessel::standins::launchd
