/*
 * Covers the rule that admits a peer and the lookup that feeds it: credentials come from one end
 * of a connected socket pair and are then compared by user id with the daemon's own.
 */
#include "standins/tessel-launchd/peer_check.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/file_descriptor.h"

namespace tessel::standins::launchd {
namespace {

TEST(PeerCheckTest, OnlyTheDaemonsOwnUserMayConnect) {
  uid_t daemon = 1000;
  EXPECT_TRUE(peerMayConnect(ucred{.pid = 42, .uid = 1000, .gid = 1000}, daemon));
  // Only the uid differs from the accepted peer above, so a matching gid must not be enough.
  EXPECT_FALSE(peerMayConnect(ucred{.pid = 42, .uid = 1001, .gid = 1000}, daemon));
  // Another user's root is another user too: it gets no say over this user's agents.
  EXPECT_FALSE(peerMayConnect(ucred{.pid = 42, .uid = 0, .gid = 0}, daemon));
  EXPECT_TRUE(peerMayConnect(ucred{.pid = 42, .uid = 0, .gid = 0}, 0));
  EXPECT_FALSE(peerMayConnect(ucred{.pid = 42, .uid = 65534, .gid = 65534}, 0));
}

TEST(PeerCheckTest, CredentialsComeFromTheConnectedSocket) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  platform::FileDescriptor one(fds[0]);
  platform::FileDescriptor two(fds[1]);
  ucred peer = peerCredentials(one.get());
  // This process holds both ends of the pair, so the peer of one end is the test itself.
  EXPECT_EQ(peer.pid, ::getpid());
  EXPECT_EQ(peer.uid, ::getuid());
  EXPECT_TRUE(peerMayConnect(peer, ::getuid()));
  EXPECT_THROW(peerCredentials(-1), std::system_error);
}

}  // namespace
}  // namespace tessel::standins::launchd
