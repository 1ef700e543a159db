#pragma once

namespace tessel::testing {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago (bound to port 0, then
// released): for a server a test is about to start, or an address that refuses connections.
// Throws std::system_error when no socket can be bound.
int freeLoopbackPort();

}  // namespace tessel::testing
