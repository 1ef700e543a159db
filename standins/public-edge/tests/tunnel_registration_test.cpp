/*
 * Checks the registration functions against real files and real processes: host names are
 * normalised, records are written, read and removed in a temporary state folder, and liveness is
 * judged with the test's own pid and that of an ended child. The file tests also pin the path, the
 * permissions and the JSON member names.
 */
#include "standins/public-edge/tunnel_registration.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"

namespace tessel::standins::edge {
namespace {

// The pid of a child that has ended and been reaped.
pid_t endedProcess() {
  pid_t child = ::fork();
  // _exit() keeps the child from running the test program's exit handlers and flushing its copied
  // buffers.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(TunnelRegistrationTest, HostNamesAreLowerCasedWithoutPortAndLimitedToFileSafeCharacters) {
  EXPECT_EQ(registrationHost("MCP.Tessel-E2E.test:443"), "mcp.tessel-e2e.test");
  EXPECT_EQ(registrationHost("mcp.tessel-e2e.test"), "mcp.tessel-e2e.test");
  // Slashes would lead out of the registrations folder. "[::1]:443" is cut at its first colon,
  // which leaves "[", and ":443" leaves nothing.
  for (const char* refused : {"", ":443", "../etc", "a/b", "[::1]:443", "host name", ".hidden"}) {
    EXPECT_EQ(registrationHost(refused), std::nullopt) << refused;
  }
}

TEST(TunnelRegistrationTest, WritesReadsAndRemovesOnlyItsOwnRegistration) {
  tessel::testing::TemporaryFolder state;
  TunnelRegistration mine{"mcp.tessel-e2e.test", 42372, ::getpid(), *processStartTime(::getpid())};
  EXPECT_EQ(readRegistration(state.path(), mine.host), std::nullopt);
  writeRegistration(state.path(), mine);
  EXPECT_EQ(readRegistration(state.path(), mine.host), mine);
  EXPECT_EQ(std::filesystem::status(state.path() / "public-edge" / "tunnels" / "mcp.tessel-e2e.test.json").permissions(),
            std::filesystem::perms(0600));

  // Another pid stands for a Tunnel that no longer owns the record, so its removal must change
  // nothing.
  removeRegistration(state.path(), mine.host, mine.pid + 1);
  EXPECT_EQ(readRegistration(state.path(), mine.host), mine);
  removeRegistration(state.path(), mine.host, mine.pid);
  EXPECT_EQ(readRegistration(state.path(), mine.host), std::nullopt);
  // Removing a registration that is already gone is harmless.
  removeRegistration(state.path(), mine.host, mine.pid);
}

TEST(TunnelRegistrationTest, AMalformedRegistrationCountsAsNone) {
  tessel::testing::TemporaryFolder state;
  std::filesystem::create_directories(state.path() / "public-edge" / "tunnels");
  // This is valid JSON, but its host differs from the name of the file it lies in, so it must not
  // count for either host.
  std::ofstream(state.path() / "public-edge" / "tunnels" / "a.test.json") << R"({"host":"b.test","port":1,"pid":1})";
  std::ofstream(state.path() / "public-edge" / "tunnels" / "c.test.json") << "not json";
  EXPECT_EQ(readRegistration(state.path(), "a.test"), std::nullopt);
  EXPECT_EQ(readRegistration(state.path(), "c.test"), std::nullopt);
}

TEST(TunnelRegistrationTest, OnlyALiveProcessWithTheRecordedStartTimeCounts) {
  pid_t self = ::getpid();
  unsigned long long started = *processStartTime(self);
  EXPECT_TRUE(registrationAlive({"a.test", 1, self, started}));
  // A start time of 0 means unknown, so the live pid is enough.
  EXPECT_TRUE(registrationAlive({"a.test", 1, self, 0}));
  EXPECT_FALSE(registrationAlive({"a.test", 1, self, started + 1}));
  EXPECT_FALSE(registrationAlive({"a.test", 1, endedProcess(), 0}));
  // Pid 0 needs a refusal of its own, because kill() takes it as the caller's process group and
  // would succeed.
  EXPECT_FALSE(registrationAlive({"a.test", 1, 0, 0}));
}

}  // namespace
}  // namespace tessel::standins::edge
