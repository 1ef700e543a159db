#include "update/update_outcome.h"

namespace tessel::update {

const char* rawValue(TesselUpdateOutcome::State state) {
  switch (state) {
    case TesselUpdateOutcome::State::committed:
      return "committed";
    case TesselUpdateOutcome::State::rolledBack:
      return "rolledBack";
    case TesselUpdateOutcome::State::needsAttention:
      return "needsAttention";
  }
  return "unknown";
}

void PrintTo(const TesselUpdateOutcome& outcome, std::ostream* out) {
  *out << outcome.transactionID << ":" << rawValue(outcome.state);
  if (outcome.pendingAcceptance) *out << "(pending acceptance)";
}

}  // namespace tessel::update
