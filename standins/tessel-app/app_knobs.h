#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"

namespace tessel::standins {

// What the stand-in app writes as its hand-off.
enum class HandoffMode {
  // update-handoff.json as the real app writes it.
  normal,
  // nothing at all ("absent").
  absent,
  // bytes that are not JSON ("garbage").
  garbage,
  // a named pipe at the hand-off path ("fifo").
  fifo,
};

// The stand-in app's knobs: the member "app" of Contents/Resources/standin.json of its own
// bundle, read once at start. Every member is optional:
//
//   "handoff": "normal"|"absent"|"garbage"|"fifo"
//   "handoff_delay_ms": N              waits this long before writing the hand-off (late)
//   "handoff_transaction_id": text     written in place of the journal's identifier
//   "handoff_version": text            written in place of the bundle's own version
//   "handoff_commit": text             written in place of the bundle's own commit
//   "core_registration": text          written in place of the Core's registration word
//   "tunnel_registration": text        written in place of the Tunnel's registration word
//   "handoff_tunnel_pid": N            written in place of the Tunnel pid launchd shows
//   "ignore_sigterm": bool             SIGTERM is ignored (only SIGKILL ends the app)
//   "start_tunnel": bool               registers the Tunnel agent too and waits for its process
//   "recover_at_start": bool           at start, runs the open transaction's arbiter copy with
//                                      --recover-if-unlocked (own session, output discarded)
//                                      and does nothing else until it has ended
struct AppKnobs {
  HandoffMode handoff = HandoffMode::normal;
  int handoffDelayMilliseconds = 0;
  std::optional<std::string> handoffTransactionID;
  std::optional<std::string> handoffVersion;
  std::optional<std::string> handoffCommit;
  std::optional<std::string> coreRegistration;
  std::optional<std::string> tunnelRegistration;
  std::optional<std::int64_t> handoffTunnelPid;
  bool ignoreTermination = false;
  bool startTunnel = false;
  bool recoverAtStart = false;

  bool operator==(const AppKnobs&) const = default;
};

// The knobs in `knobs` (the "app" member itself); defaults for what is missing or of the wrong
// type, normal for an unknown hand-off mode.
AppKnobs appKnobs(const base::Json& knobs);

}  // namespace tessel::standins
