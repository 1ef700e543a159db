#pragma once

#include <string_view>

#include "coding-agent-helper/installation.h"
#include "coding-agent-helper/installed_package.h"

namespace tessel::coding_agent_helper {

// The verification-record member naming the package a promotion swapped out of "current".
inline constexpr std::string_view kPromotionSourceKey = "tessel_promotion_source";

// Settles `candidate`, the package of the candidate slot, with the install lock held:
// - when the known current package's record names `candidate` as its promotion source, an
//   interrupted promotion is finished by moving the candidate slot to "previous";
// - a candidate without a verification record keeps waiting;
// - a verified candidate becomes "current": over a verified current one by an atomic exchange
//   after the candidate's record names the old current one as its promotion source, the old one
//   going to "previous"; over an unverified or unreadable current one, which is deleted; or into
//   an empty slot.
// A "previous" folder in the way is removed unread once it is owner-only. Throws
// TesselCodingAgentFailure (install_failed) when the exchange fails, base::JsonError for a
// promotion source that does not decode, and the record lookup's and file errors as they are.
void settleCandidate(const TesselCodingAgentInstallation& installation, std::string_view profile,
                     const InstalledPackage& candidate);

}  // namespace tessel::coding_agent_helper
