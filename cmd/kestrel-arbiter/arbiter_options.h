#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace tessel::arbitercmd {

// The arbiter's command line.
struct ArbiterOptions {
  // --root: the update root.
  std::string root;
  // --transaction-id: the journal's identifier.
  std::string transactionID;
  // --recover-if-unlocked: leave the transaction alone while another arbiter holds its lock.
  bool recoverIfUnlocked = false;
  // The arguments after the options (after the first word that is not one, or after "--").
  std::vector<std::string> remaining;

  bool operator==(const ArbiterOptions&) const = default;
};

// The option list written after a complaint: "Usage of kestrel-arbiter:" then each option with
// its help text.
std::string optionList();

// Parses `arguments` (without the program name). An option has one or two leading dashes; a
// value follows after "=" or as the next argument (the flag takes "=true"/"=false" forms only).
// A complaint (an unknown option, a missing value, a bad flag value, -h or -help) is written
// to `complaints` followed by optionList(), then thrown as base::Error of the same text.
ArbiterOptions parseArbiterOptions(const std::vector<std::string>& arguments, std::ostream& complaints);

}  // namespace tessel::arbitercmd
