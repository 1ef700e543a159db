#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "standins/kestrel/core_configuration.h"
#include "standins/kestrel/kestrel_context.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins {

// "tunnel launch": runs the component store's active cloudflared (private folder's store) as
// this process's only child, with the mode of cloudflared.env: "quick" (KESTREL_TUNNEL_TARGET)
// or "named" (the token of cloudflared.env's TUNNEL_TOKEN or of the token store, handed over in
// the child's environment, never on its command line). A named Tunnel whose token differs from
// the "tunnel" knob's expected token exits 1 before starting anything; otherwise, once the child
// runs and the knob's delay has passed, it registers with the public edge stand-in for the host
// of kestrel.env's KESTREL_SERVER_URL (edgeRegistrationFor) and withdraws that registration when
// it stops or its child ends (a killed Tunnel leaves it behind, naming a dead process). The child's standard error passes through
// this process; in quick mode the first address it announces is written to
// quick-tunnel-url.txt in the private folder (an earlier one is removed first). SIGTERM or SIGINT
// stops the child (SIGKILL after five seconds) and then this process, exit 0; the child dies
// with this process unless the knobs below untie it. The child's own end gives exit 1. Must be called while the
// process has one thread. Returns 78 for a tunnel mode that runs no tunnel, 1 when the component
// is not ready.
int runTunnelLaunch(const KestrelContext& context);

// The "tunnel" member of the Core's knobs: {"expected_token": text, "register_delay_ms": N,
// "second_child": bool, "child_program": path, "abandon_child": bool}.
struct TunnelKnob {
  // A named Tunnel with another token exits 1, as a rejected credential would.
  std::optional<std::string> expectedToken;
  // How long after the child starts the Tunnel registers with the public edge.
  int registerDelayMilliseconds = 0;
  // A second child runs the same program beside the first; it dies with the Tunnel.
  bool secondChild = false;
  // The child runs this program in place of the component store's cloudflared.
  std::optional<std::string> childProgram;
  // A stop signals the child and ends the Tunnel at once, without waiting for the child's end (a
  // child that takes its time then outlives the Tunnel).
  bool abandonChild = false;

  bool operator==(const TunnelKnob&) const = default;
};

// The "tunnel" knob of `knobs`; defaults when there is none.
TunnelKnob tunnelKnob(const base::Json& knobs);

// The public edge registration of a named Tunnel of process `pid` in front of the Core of
// `configuration`: the host of its server URL, its port; none without a server URL or with one
// whose host cannot be registered.
std::optional<edge::TunnelRegistration> edgeRegistrationFor(const CoreConfiguration& configuration, pid_t pid);

// The quick-tunnel address in one line that cloudflared printed: the text from "https://" up to
// the next blank or '|'; none when the line holds no such text.
std::optional<std::string> addressInCloudflaredLine(std::string_view line);

}  // namespace tessel::standins
