#pragma once

#include <sys/socket.h>
#include <sys/types.h>

namespace tessel::standins::launchd {

// Whether a client with these credentials may talk to the daemon of user `daemonUid`: only the
// same user, whoever else it is (root included).
bool peerMayConnect(const struct ucred& peer, uid_t daemonUid);

// The credentials of the process at the other end of a connected Unix socket (SO_PEERCRED).
// Throws std::system_error.
struct ucred peerCredentials(int socket);

}  // namespace tessel::standins::launchd
