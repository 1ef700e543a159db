#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {

// "tunnel launch": runs the component store's active cloudflared (private folder's store) as
// this process's only child, with the mode of cloudflared.env: "quick" (KESTREL_TUNNEL_TARGET)
// or "named" (the token of cloudflared.env's TUNNEL_TOKEN or of the token store, handed over in
// the child's environment, never on its command line). The child's standard error passes through
// this process; in quick mode the first address it announces is written to
// quick-tunnel-url.txt in the private folder (an earlier one is removed first). SIGTERM or SIGINT
// stops the child (SIGKILL after five seconds) and then this process, exit 0; the child dies
// with this process in any case. The child's own end gives exit 1. Must be called while the
// process has one thread. Returns 78 for a tunnel mode that runs no tunnel, 1 when the component
// is not ready.
int runTunnelLaunch(const KestrelContext& context);

// The quick-tunnel address in one line that cloudflared printed: the text from "https://" up to
// the next blank or '|'; none when the line holds no such text.
std::optional<std::string> addressInCloudflaredLine(std::string_view line);

}  // namespace tessel::standins
