/*
 * Asks the kernel who is at the other end of a connected socket and compares the uid alone, so pid
 * and gid play no part.
 */
#include "standins/tessel-launchd/peer_check.h"

#include <errno.h>

#include <system_error>

namespace tessel::standins::launchd {

bool peerMayConnect(const struct ucred& peer, uid_t daemonUid) { return peer.uid == daemonUid; }

struct ucred peerCredentials(int socket) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    throw std::system_error(errno, std::system_category(), "SO_PEERCRED");
  }
  return peer;
}

}  // namespace tessel::standins::launchd
