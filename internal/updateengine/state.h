#pragma once

#include <string>
#include <string_view>

namespace tessel::updateengine {

// A transaction state as the journal spells it. Any text may be read; Validate refuses the
// ones outside the six below.
using State = std::string;
inline constexpr std::string_view kStateStaged = "staged";
inline constexpr std::string_view kStateTrial = "trial";
inline constexpr std::string_view kStateCommitted = "committed";
inline constexpr std::string_view kStateRollingBack = "rolling_back";
inline constexpr std::string_view kStateRolledBack = "rolled_back";
inline constexpr std::string_view kStateFailed = "failed";

// A transaction phase as the journal spells it; as for State, any text may be read.
using Phase = std::string;
inline constexpr std::string_view kPhaseStage = "stage";
inline constexpr std::string_view kPhaseActivate = "activate";
inline constexpr std::string_view kPhaseHealth = "health";
inline constexpr std::string_view kPhaseVerify = "verify";
inline constexpr std::string_view kPhaseCommit = "commit";
inline constexpr std::string_view kPhaseRollback = "rollback";

// The two platforms a journal may name.
inline constexpr std::string_view kPlatformDarwin = "darwin";
inline constexpr std::string_view kPlatformWindows = "windows";

// Whether `state` is one of the six states.
bool isKnownState(std::string_view state);
// Whether the transaction has ended: committed, rolled_back or failed.
bool isTerminalState(std::string_view state);
// Whether `phase` is one of the six phases.
bool isKnownPhase(std::string_view phase);
// Whether `platform` is darwin or windows.
bool isKnownPlatform(std::string_view platform);

}  // namespace tessel::updateengine
