/*
 * Exact, case-sensitive matching against the fixed spellings, so "Staged" or an empty text is
 * unknown.
 */
#include "internal/updateengine/state.h"

namespace tessel::updateengine {

// Leaves the ended states to isTerminalState, so a state added there is known here as well.
bool isKnownState(std::string_view state) {
  return state == kStateStaged || state == kStateTrial || state == kStateRollingBack ||
         isTerminalState(state);
}

bool isTerminalState(std::string_view state) {
  return state == kStateCommitted || state == kStateRolledBack || state == kStateFailed;
}

bool isKnownPhase(std::string_view phase) {
  return phase == kPhaseStage || phase == kPhaseActivate || phase == kPhaseHealth ||
         phase == kPhaseVerify || phase == kPhaseCommit || phase == kPhaseRollback;
}

bool isKnownPlatform(std::string_view platform) {
  return platform == kPlatformDarwin || platform == kPlatformWindows;
}

}  // namespace tessel::updateengine
