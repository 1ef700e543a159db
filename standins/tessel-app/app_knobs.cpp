/*
 * Turns the app's JSON knobs into an AppKnobs value, member by member, so one unusable member does
 * not affect the others.
 */
#include "standins/tessel-app/app_knobs.h"

namespace tessel::standins {
namespace {

// An empty optional equals none of these words, so a missing mode falls through to normal just as
// an unknown one does.
HandoffMode handoffModeOf(const std::optional<std::string>& text) {
  if (text == "absent") return HandoffMode::absent;
  if (text == "garbage") return HandoffMode::garbage;
  if (text == "fifo") return HandoffMode::fifo;
  return HandoffMode::normal;
}

}  // namespace

AppKnobs appKnobs(const base::Json& knobs) {
  AppKnobs parsed;
  // Anything but an object, such as null or an array, leaves the defaults in place.
  if (!knobs.is_object()) return parsed;
  parsed.handoff = handoffModeOf(base::stringMember(knobs, "handoff"));
  parsed.handoffDelayMilliseconds = static_cast<int>(base::int64Member(knobs, "handoff_delay_ms").value_or(0));
  // The replacement texts stay optional, so "not given" remains distinct from a text that is given
  // but empty.
  parsed.handoffTransactionID = base::stringMember(knobs, "handoff_transaction_id");
  parsed.handoffVersion = base::stringMember(knobs, "handoff_version");
  parsed.handoffCommit = base::stringMember(knobs, "handoff_commit");
  parsed.coreRegistration = base::stringMember(knobs, "core_registration");
  parsed.tunnelRegistration = base::stringMember(knobs, "tunnel_registration");
  parsed.handoffTunnelPid = base::int64Member(knobs, "handoff_tunnel_pid");
  parsed.ignoreTermination = base::boolMember(knobs, "ignore_sigterm").value_or(false);
  parsed.startTunnel = base::boolMember(knobs, "start_tunnel").value_or(false);
  parsed.recoverAtStart = base::boolMember(knobs, "recover_at_start").value_or(false);
  return parsed;
}

}  // namespace tessel::standins
