/*
 * Tests the checks made on services around an update. The first group writes a service record
 * beside a journal and expects refusal when the two disagree, when the file's mode is too open, or
 * when an old service still runs. The second group uses the test program itself as the new
 * service: its own pid and executable path are passed in, with loopback listeners that it holds,
 * has closed, or has left to a forked child. The last test checks the executable of a tunnel
 * child, before and after that child ends.
 */
#include "internal/updateplatform/service_checks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateengine/tests/journal_fixture.h"
#include "internal/updateplatform/process_table.h"
#include "internal/updateplatform/tests/error_text.h"
#include "internal/updateplatform/tests/started_processes.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

using scripted::errorOf;

class OldServices : public ::testing::Test {
 protected:
  void SetUp() override {
    journal_ = updateengine::fixture::productJournal();
    // The folder is resolved first because private files reached through a link are refused.
    journal_.macOS->serviceStatePath = (fs::canonical(folder_.path()) / "update-services.json").string();
    // The record that must pass, from which the cases depart. Both old pids are 0, which passes as
    // no service left running, and the extra "written_by" key has to be tolerated.
    record_ = {{"schema_version", 1},       {"product_namespace", "app.tessel"},
               {"source_commit", std::string(40, '1')}, {"update_locked", true},
               {"old_core_pid", 0},         {"old_tunnel_pid", 0},
               {"core_enabled", true},      {"tunnel_enabled", false},
               {"written_by", "the app"}};
  }

  // Replaces the whole file, so a test can write several records in turn. The mode is set after
  // every write and is 0600 unless a test wants a refusal.
  void writeRecord(const std::string& text, mode_t mode = 0600) {
    const std::string& path = journal_.macOS->serviceStatePath;
    std::ofstream(path, std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
  }

  tessel::testing::TemporaryFolder folder_;
  updateengine::Transaction journal_;
  base::Json record_;
  scripted::StartedProcesses started_;
};

TEST_F(OldServices, AcceptsTheFrozenRecordOfThisBuild) {
  writeRecord(record_.dump());
  EXPECT_NO_THROW(validateTesselOldServices(true, journal_));
  // The first argument has to equal update_locked: false with false passes, and true with false
  // below is refused.
  record_["update_locked"] = false;
  writeRecord(record_.dump());
  EXPECT_NO_THROW(validateTesselOldServices(false, journal_));
  EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }),
            "Tessel service journal is not bound to the source transaction");
}

TEST_F(OldServices, RefusesARecordOfAnotherStateOrBuild) {
  // Wrong types are covered as well as wrong values: "yes" for a flag and 1.5 for a pid must give
  // the same binding error and not a JSON type error.
  const std::vector<std::pair<const char*, base::Json>> changes{
      {"schema_version", 2},
      {"product_namespace", "app.tessel.test"},
      {"source_commit", std::string(40, '2')},
      {"core_enabled", false},
      {"tunnel_enabled", true},
      {"update_locked", "yes"},
      {"old_core_pid", 1.5},
  };
  for (const auto& [key, value] : changes) {
    base::Json record = record_;
    record[key] = value;
    writeRecord(record.dump());
    EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }),
              "Tessel service journal is not bound to the source transaction")
        << key;
  }
  // Valid JSON, but an array and not an object, so there are no keys to look up.
  writeRecord("[1]");
  EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }),
            "Tessel service journal is not bound to the source transaction");
  // The content is the accepted record again, so the mode alone causes this refusal.
  writeRecord(record_.dump(), 0644);
  EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }), "Tessel update coordination path is unsafe");
}

TEST_F(OldServices, RefusesAnOldServiceThatStillRuns) {
  const pid_t alive = started_.start("/bin/sleep", {"30"});
  const pid_t gone = started_.start("/bin/sleep", {"30"});
  // Ending a process that did run gives a pid that was real and is now gone, with no need to guess
  // an unused number.
  started_.end(gone);
  for (const char* key : {"old_core_pid", "old_tunnel_pid"}) {
    // Starting again from record_ puts the other pid back to 0, so the two keys are tested apart.
    base::Json record = record_;
    record[key] = gone;
    writeRecord(record.dump());
    EXPECT_NO_THROW(validateTesselOldServices(true, journal_)) << key;
    record[key] = alive;
    writeRecord(record.dump());
    EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }), "Tessel old service PID has not exited")
        << key;
    // To kill, a negative number means a process group, so it must not be probed like a pid and
    // taken for an exited service.
    record[key] = -4;
    writeRecord(record.dump());
    EXPECT_EQ(errorOf([&] { validateTesselOldServices(true, journal_); }), "Tessel old service PID has not exited")
        << key;
  }
}

// A loopback listener on a free port, held by this process.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads it
    // back for port().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the descriptor as closed, so the destructor does not close the same number again after
    // it may have been reused.
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

class ServiceProcess : public ::testing::Test {
 protected:
  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  // The path of the running test program, which lets the test process pass as the installed
  // helper.
  std::string self_ = fs::read_symlink("/proc/self/exe").string();
  scripted::StartedProcesses started_;
};

TEST_F(ServiceProcess, ProcessMustRunTheHelperAndOwnTheListener) {
  Listener listener;
  EXPECT_NO_THROW(validateTesselProcess(ctx_, tools_, ::getpid(), self_, listener.port()));
  // No listener can sit on port 0, so passing here shows that 0 means no port has to be owned.
  EXPECT_NO_THROW(validateTesselProcess(ctx_, tools_, ::getpid(), self_, 0));
  EXPECT_EQ(errorOf([&] { validateTesselProcess(ctx_, tools_, 0, self_, listener.port()); }),
            "Tessel handoff has no new service PID");
  EXPECT_EQ(errorOf([&] { validateTesselProcess(ctx_, tools_, ::getpid(), "/Applications/.Tessel.app.trial.x/Contents/Helpers/kestrel", 0); }),
            "Tessel service PID does not execute the installed helper");
  Listener other;
  // The port was free a moment ago and is closed again, so this process does not listen on it. It
  // still holds the first listener, which must not count for another port.
  const int freePort = other.port();
  other.close();
  EXPECT_EQ(errorOf([&] { validateTesselProcess(ctx_, tools_, ::getpid(), self_, freePort); }),
            "Tessel new Core PID does not own its listener");
}

TEST_F(ServiceProcess, ListenerHeldByAForkedChildIsRefused) {
  // Held by pointer so that the parent can drop its copy in the middle of the test.
  auto listener = std::make_unique<Listener>();
  const int port = listener->port();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The child keeps the listener (inherited across fork) and waits to be killed.
    ::close(ready[0]);
    ::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte;
  // Waits until the child is running with its inherited listener. The parent has closed its own
  // write end, so a child that died early would give end of file here and not a hang.
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The child's copy keeps the socket listening after this. The port is in use but not by the pid
  // being checked, so looking at the port alone would wrongly pass.
  listener.reset();
  EXPECT_EQ(errorOf([&] { validateTesselProcess(ctx_, tools_, ::getpid(), self_, port); }),
            "Tessel new Core PID does not own its listener");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(ServiceProcess, TunnelChildMustRunTheManagedCloudflared) {
  const pid_t child = started_.start("/bin/sleep", {"30"});
  // Resolved because /bin/sleep may be a link or lie under one, while the system reports a
  // process's real path.
  const std::string sleep = fs::canonical("/bin/sleep").string();
  // False means that the child is still there and runs the expected program; a wrong program is an
  // error and not a return value.
  EXPECT_FALSE(validateTesselTunnelChild(child, sleep));
  EXPECT_EQ(errorOf([&] { validateTesselTunnelChild(child, "/runtime/components/cloudflared/versions/1/cloudflared"); }),
            "Tessel Tunnel child does not execute the installed helper");
  started_.end(child);
  // True reports a child that has gone, which is an ordinary outcome here and must not throw.
  EXPECT_TRUE(validateTesselTunnelChild(child, sleep)) << "a child gone during the check";
}

}  // namespace
}  // namespace tessel::updateplatform
