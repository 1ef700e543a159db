// The freeze and its undo with recording services, and the Core's runtime status asked over
// real loopback HTTP of a server standing for the Core.
#include "update/runtime_freeze.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/loopback_port.h"
#include "base/testing/temporary_folder.h"
#include "config/private_files.h"
#include "config/product_identity.h"
#include "config/testing/fixture_bundle.h"
#include "net/local_url_session_http_client.h"
#include "platform/file_descriptor.h"
#include "update/testing/recording_update_services.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using config::testing::FixtureBundle;
using config::testing::FixtureIdentity;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;
using update::testing::RecordedServices;
using update::testing::RecordingUpdateServices;
using Kind = TesselUpdateError::Kind;
using Calls = std::vector<std::string>;

// Set as the configured authToken and expected back after "Bearer " in the status request.
const std::string kKey(64, 'e');
const std::string kLockedIdle = R"({"update_locked":true,"active_work":false})";

TEST(LoopbackAddressTest, OnlyLoopbackAddressesMayReceiveTheKey) {
  for (const char* host : {"127.0.0.1", "127.9.8.7", "127.255.255.255", "::1", "[::1]"})
    EXPECT_TRUE(isLoopbackAddress(host)) << host;
  for (const char* host : {"10.0.0.1", "0.0.0.0", "128.0.0.1", "126.255.255.255", "localhost",
                           "::", "::ffff:127.0.0.1", "[::1", "", "127.0.0.1.example"})
    EXPECT_FALSE(isLoopbackAddress(host)) << host;
}

// Counts the requests it passes on to the loopback client.
class CountingClient : public net::HttpClient {
 public:
  net::HttpResponse data(const net::HttpRequest& request, std::stop_token stop) override {
    // Counted before the request is passed on, so one that fails or times out counts too. A count
    // of 0 therefore proves that nothing was sent through this client.
    ++requests;
    return live_.data(request, stop);
  }
  std::atomic<int> requests = 0;

 private:
  net::LocalURLSessionHTTPClient live_;
};

// Stands for the Core's runtime status on a free loopback port: answers `body` with `status`,
// or redirects the status path to /locked, which answers locked and idle. Every request is
// remembered as its path and Authorization field.
class RuntimeStatusServer {
 public:
  RuntimeStatusServer() : port_(tessel::testing::freeLoopbackPort()) {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      // Handlers run on the server's threads while the test changes the answer and reads the log,
      // so the lock covers the whole handler.
      std::lock_guard lock(mutex_);
      // Logged before the answer is chosen, so a client that followed the redirect would leave a
      // second entry for /locked.
      seen_.push_back(request.path + " " + request.get_header_value("Authorization"));
      if (request.path == "/locked") {
        response.set_content(kLockedIdle, "application/json");
      } else if (redirect) {
        response.status = 302;
        response.set_header("Location", "/locked");
      } else {
        response.status = status;
        response.set_content(body, "application/json");
      }
    });
    // Binding here, before the thread starts, reports a port that cannot be bound as a test
    // failure. The constructor then waits until the server runs, so the first request of a test
    // finds it ready.
    EXPECT_TRUE(server_.bind_to_port("127.0.0.1", port_));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~RuntimeStatusServer() {
    // Stopping ends listen_after_bind(), which lets the join return. The thread must be joined
    // before the members go, since destroying a joinable std::thread terminates the program and
    // the handler uses the members.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Applies to the requests that follow; leaving out the status sets it back to 200.
  void answer(std::string newBody, int newStatus = 200) {
    std::lock_guard lock(mutex_);
    body = std::move(newBody);
    status = newStatus;
  }

  bool redirect = false;

 private:
  std::string body = kLockedIdle;
  int status = 200;
  int port_;
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// A socket listening on 127.0.0.1 that accepts nothing: connections complete, nothing answers.
struct SilentListener {
  // The zeroed port makes the kernel pick a free one, which getsockname() reads back. The backlog
  // lets the kernel complete connections although accept() is never called.
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(::listen(socket.get(), 8), 0);
    EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  }
  platform::FileDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port = 0;
};

// Starts from a state in which a freeze succeeds: Core running and registered with pid 501, tunnel
// registered with pid 502, and a status server that answers locked and idle. Each test changes
// only what it is about. The shared services_ holds both the answers the services give and the
// calls made to them, so it can be read after a freeze has ended.
class RuntimeFreezeTest : public ::testing::Test {
 protected:
  RuntimeFreezeTest() {
    // Only the parent folders are made the ordinary way; the support folder itself comes from the
    // private-file helper.
    fs::create_directories(paths_.applicationSupportDirectory().parent_path());
    config::TesselPrivateFiles::createPrivateDirectory(paths_.applicationSupportDirectory());
    services_->status.coreRunning = true;
    services_->status.coreRegistered = true;
    services_->processIDs = {.core = 501, .tunnel = 502};
    services_->tunnelRegistered = true;
    configureCore("127.0.0.1", server_.port());
    settings_.loopbackHTTP = client_;
    settings_.timings.runtimeStatusTimeout = 500ms;
  }

  // Replaces the whole configuration, so the key is set again with each new host and port.
  void configureCore(const std::string& host, int port) {
    config::ServiceConfiguration configuration;
    configuration.host = host;
    configuration.port = port;
    configuration.authToken = kKey;
    services_->status.configuration = configuration;
  }

  // The freeze's error kind; none when it froze.
  std::optional<Kind> freeze(bool reuse) {
    // Only the update error is turned into a kind; another exception leaves the helper and fails
    // the test. After a refusal frozen_ keeps its earlier value.
    try {
      RecordingUpdateServices services(services_);
      frozen_ = freezeIdleRuntime(services, paths_, reuse, settings_);
      return std::nullopt;
    } catch (const TesselUpdateError& error) {
      return error.kind();
    }
  }

  fs::path record() const { return paths_.updateServiceStateFile(); }
  DesktopUpdateServiceState recordOnDisk() const {
    return decodeUpdateServiceState(readFile(record()));
  }
  // A record of this product as an earlier update left it, with `members` added.
  std::string pendingRecord(const std::string& members) const {
    // `members` must begin with a comma or be empty: `,"schema_version":1` ends the record in
    // `"product_namespace":"app.tessel.test","schema_version":1}`. The Core is disabled here
    // although the services report it registered, so a test can tell a kept flag from a fresh one.
    return R"({"core_enabled":false,"tunnel_enabled":true,"product_namespace":")" +
           paths_.productIdentity.productNamespace + "\"" + members + "}";
  }
  std::string sourceCommit() const {
    return FixtureBundle::deploymentRecord(FixtureIdentity::test)["TesselSourceCommit"];
  }

  // Declared first because the bundle and the paths below are built from its folder; it is also
  // destroyed last.
  tessel::testing::TemporaryFolder home_;
  FixtureBundle bundle_ = FixtureBundle::create(home_.path(), FixtureIdentity::test);
  config::AppPaths paths_{home_.path(), bundle_.path(), config::DesktopProductIdentity::test()};
  RuntimeStatusServer server_;
  std::shared_ptr<CountingClient> client_ = std::make_shared<CountingClient>();
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
  UpdateSettings settings_;
  DesktopUpdateServiceState frozen_;
};

TEST_F(RuntimeFreezeTest, ALockedIdleCoreIsFrozenWithTheKeyOverLoopback) {
  EXPECT_EQ(freeze(false), std::nullopt);

  // With no record to reuse, the pids come from the running processes and the commit from the
  // bundle's deployment record.
  const DesktopUpdateServiceState expected{.coreEnabled = true,
                                           .tunnelEnabled = true,
                                           .productNamespace = "app.tessel.test",
                                           .sourceCommit = sourceCommit(),
                                           .updateLocked = true,
                                           .oldCorePID = 501,
                                           .oldTunnelPID = 502};
  EXPECT_EQ(frozen_, expected);
  EXPECT_EQ(recordOnDisk(), expected);
  EXPECT_EQ(modeOf(record()), 0600);
  EXPECT_EQ(server_.seen(), (Calls{"/internal/runtime/status Bearer " + kKey}));
  // The tunnel's registration is asked only for a new record; a reused one brings its own flags.
  EXPECT_EQ(services_->calls(), (Calls{"status", "processIDs", "tunnelRegistered"}));
}

TEST_F(RuntimeFreezeTest, AStoppedCoreIsAskedNothingAndAnyCoreProcessMakesItBusy) {
  services_->status.coreRunning = false;
  // With neither a running Core nor a Core pid there is nothing to ask, so the freeze goes through
  // without a request and records no old Core pid.
  services_->processIDs = {std::nullopt, 502};
  EXPECT_EQ(freeze(false), std::nullopt);
  EXPECT_EQ(recordOnDisk().updateLocked, true);
  EXPECT_EQ(recordOnDisk().oldCorePID, std::nullopt);

  // The first freeze left its record, and a freeze without reuse would refuse that as
  // needsAttention before reaching the case below.
  fs::remove(record());
  // The status still says stopped, but a Core process exists. That contradiction counts as busy.
  services_->processIDs = {501, std::nullopt};
  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(RuntimeFreezeTest, AForeignListenerIsBusyBeforeAnythingIsWritten) {
  services_->status.localConnectionInUse = true;

  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_FALSE(fs::exists(record()));
  // The refusal follows from the status alone: the process ids are not even read.
  EXPECT_EQ(services_->calls(), (Calls{"status"}));
  EXPECT_EQ(client_->requests, 0);
}

// Every answer but a locked, idle Core is busy, and the file is put back as the freeze found it:
// removed, or the reused record written again unlocked.
TEST_F(RuntimeFreezeTest, OnlyALockedIdleAnswerFreezes) {
  struct Case {
    const char* body;
    int status;
    bool freezes;
  };
  // The integers 1 and 0 pass for true and false, and unknown members are ignored. Strings, 2,
  // 1.0, null, a missing member and an array are not taken as an answer, and a good body does not
  // count with status 500.
  const Case cases[] = {
      {R"({"update_locked":1,"active_work":0})", 200, true},
      {R"({"update_locked":true,"active_work":false,"later":"x"})", 200, true},
      {R"({"update_locked":true,"active_work":true})", 200, false},
      {R"({"update_locked":false,"active_work":false})", 200, false},
      {R"({"update_locked":"true","active_work":false})", 200, false},
      {R"({"update_locked":true,"active_work":"false"})", 200, false},
      {R"({"update_locked":2,"active_work":0})", 200, false},
      {R"({"update_locked":1.0,"active_work":0})", 200, false},
      {R"({"update_locked":true,"active_work":null})", 200, false},
      {R"({"active_work":false})", 200, false},
      {R"([true,false])", 200, false},
      {"not json", 200, false},
      {R"({"update_locked":true,"active_work":false})", 500, false},
  };
  const std::string pending = pendingRecord(R"(,"schema_version":1,"update_locked":false)");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.body) + " " + std::to_string(c.status));
    server_.answer(c.body, c.status);
    // The round before left a record from its reuse half, which would refuse this freeze whatever
    // the server answers.
    fs::remove(record());
    EXPECT_EQ(freeze(false), c.freezes ? std::nullopt : std::optional(Kind::busy));
    EXPECT_EQ(fs::exists(record()), c.freezes);

    // Written afresh because a successful freeze above left a locked record, and a locked one is
    // busy even with reuse.
    writeFile(record(), pending, 0600);
    EXPECT_EQ(freeze(true), c.freezes ? std::nullopt : std::optional(Kind::busy));
    // After a refusal the record must read unlocked, or a later reuse would be turned away as
    // busy.
    EXPECT_EQ(recordOnDisk().updateLocked, c.freezes);
  }
}

TEST_F(RuntimeFreezeTest, ASilentCoreIsBusyOnceTheStatusTimeHasPassed) {
  // The connection itself succeeds, so it is the wait for an answer that has to run out, not a
  // refused connect.
  SilentListener silent;
  configureCore("127.0.0.1", silent.port);
  settings_.timings.runtimeStatusTimeout = 300ms;

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(freeze(false), Kind::busy);
  // Well above the 300 ms limit to allow for a slow machine, while still catching a wait without a
  // limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(RuntimeFreezeTest, ARedirectIsNotFollowed) {
  // The target /locked answers locked and idle, so following the redirect would freeze; busy
  // together with a single logged request shows that it was not followed.
  server_.redirect = true;

  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_EQ(server_.seen(), (Calls{"/internal/runtime/status Bearer " + kKey}));
  EXPECT_FALSE(fs::exists(record()));
}

TEST_F(RuntimeFreezeTest, TheKeyGoesToNoHostOutsideLoopback) {
  for (const char* host : {"10.0.0.1", "localhost", "192.0.2.7"}) {
    SCOPED_TRACE(host);
    // The port is that of the live server, so a request to localhost could well be answered as
    // locked and idle. The host check has to stop it, before the client is used at all.
    configureCore(host, server_.port());
    EXPECT_EQ(freeze(false), Kind::busy);
    EXPECT_FALSE(fs::exists(record()));
  }
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(RuntimeFreezeTest, ARunningCoreWithoutAConfigurationIsBusyWithoutARequest) {
  // Without a configuration there is neither an address nor a key, so a running Core cannot be
  // asked and counts as busy.
  services_->status.configuration.reset();

  EXPECT_EQ(freeze(false), Kind::busy);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(client_->requests, 0);
}

TEST_F(RuntimeFreezeTest, AReusedRecordKeepsItsFlagsAndOldProcesses) {
  writeFile(record(),
            R"({"schema_version":1,"core_enabled":false,"tunnel_enabled":true,)"
            R"("product_namespace":"app.tessel.test","update_locked":false,)"
            R"("old_core_pid":77,"old_tunnel_pid":78,"source_commit":")" +
                std::string(40, 'a') + "\"}",
            0600);
  EXPECT_EQ(freeze(true), std::nullopt);
  // Only the lock changes. The Core stays disabled although the services report it registered, and
  // pids 77 and 78 stay although 501 and 502 are running.
  const DesktopUpdateServiceState kept{.coreEnabled = false,
                                       .tunnelEnabled = true,
                                       .productNamespace = "app.tessel.test",
                                       .sourceCommit = std::string(40, 'a'),
                                       .updateLocked = true,
                                       .oldCorePID = 77,
                                       .oldTunnelPID = 78};
  EXPECT_EQ(recordOnDisk(), kept);
  // No tunnelRegistered call: the flags come from the record.
  EXPECT_EQ(services_->calls(), (Calls{"status", "processIDs"}));

  // Members the reused record lacks come from the running build and the current processes.
  writeFile(record(), pendingRecord(R"(,"schema_version":1)"), 0600);
  EXPECT_EQ(freeze(true), std::nullopt);
  EXPECT_EQ(recordOnDisk().sourceCommit, sourceCommit());
  EXPECT_EQ(recordOnDisk().oldCorePID, 501);
  EXPECT_EQ(recordOnDisk().oldTunnelPID, 502);
  // The flag was in the record, so it is kept while the missing members are filled in.
  EXPECT_FALSE(recordOnDisk().coreEnabled);
}

TEST_F(RuntimeFreezeTest, ARecordThatCannotBeReusedIsLeftUntouched) {
  struct Case {
    const char* name;
    std::string bytes;
    bool reuse;
    Kind expected;
  };
  // Without reuse an unlocked record needs attention. With reuse, a locked record, another schema
  // version, and a foreign or absent product namespace are each busy.
  const Case cases[] = {
      {"pending, no reuse", pendingRecord(R"(,"schema_version":1,"update_locked":false)"), false,
       Kind::needsAttention},
      {"locked", pendingRecord(R"(,"schema_version":1,"update_locked":true)"), true, Kind::busy},
      {"schema 2", pendingRecord(R"(,"schema_version":2,"update_locked":false)"), true, Kind::busy},
      {"other product",
       R"({"core_enabled":true,"tunnel_enabled":false,"product_namespace":"app.other","schema_version":1})",
       true, Kind::busy},
      {"no product", R"({"core_enabled":true,"tunnel_enabled":false,"schema_version":1})", true,
       Kind::busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(record(), c.bytes, 0600);
    EXPECT_EQ(freeze(c.reuse), c.expected);
    // Compared byte for byte, so even rewriting the same content in another form would fail.
    EXPECT_EQ(readFile(record()), c.bytes);
  }
  // These refusals all come before the Core is asked.
  EXPECT_EQ(server_.seen(), Calls{});
}

TEST_F(RuntimeFreezeTest, ARecordThatDoesNotDecodeOrReadEndsTheFreezeWithItsError) {
  // The reader's or decoder's own error, not one of the freeze's refusals.
  auto freezeError = [&] {
    // The update error is caught first so that a refusal is told apart from any other exception.
    try {
      RecordingUpdateServices services(services_);
      freezeIdleRuntime(services, paths_, true, settings_);
    } catch (const TesselUpdateError& error) {
      return std::string("refused as ") + error.what();
    } catch (const std::exception&) {
      return std::string("its error");
    }
    return std::string("froze");
  };
  writeFile(record(), "{", 0600);
  EXPECT_EQ(freezeError(), "its error");
  EXPECT_EQ(readFile(record()), "{");

  // The same content with mode 0600 is reused in an earlier test, so it is the wider mode that
  // makes the read fail. The mode is not corrected either.
  writeFile(record(), pendingRecord(R"(,"schema_version":1)"), 0644);
  EXPECT_EQ(freezeError(), "its error");
  EXPECT_EQ(modeOf(record()), 0644);
  // The record is read before any service is asked, so a failure there leaves no call behind.
  EXPECT_EQ(services_->calls(), Calls{});
}

// A pid that was a child of this test and has been reaped: nothing has it for now.
std::int64_t reapedPid() {
  // Until waitpid() collects it, an exited child remains as a zombie and its pid still names a
  // process. The child leaves with _exit() so that it does not run the exit handlers or flush the
  // buffers copied from the test.
  pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(OldProcessesTest, OnlyPidsThatNameNoProcessPass) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> core;
    std::optional<std::int64_t> tunnel;
    bool passes;
  };
  const std::int64_t gone = reapedPid();
  // Zero and negative numbers are no pids to kill(): 0 means the caller's process group and -1
  // every process it may signal. 1 << 31 is 2147483648, one more than a 32-bit pid_t holds, so
  // narrowing it would check a different number.
  const Case cases[] = {
      {"none recorded", std::nullopt, std::nullopt, true},
      {"both gone", gone, gone, true},
      {"core pid 0", 0, std::nullopt, false},
      {"negative tunnel pid", std::nullopt, -1, false},
      {"above the largest pid", std::int64_t{1} << 31, std::nullopt, false},
      {"core running", ::getpid(), gone, false},
      {"tunnel running", gone, ::getpid(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopUpdateServiceState record;
    record.oldCorePID = c.core;
    record.oldTunnelPID = c.tunnel;
    if (c.passes) {
      EXPECT_NO_THROW(requireOldProcessesExited(record));
    } else {
      EXPECT_THROW(requireOldProcessesExited(record), TesselUpdateError);
    }
  }
}

// A process of another user cannot be signalled (EPERM) and still counts as running: a child
// dropped to uid 65534 checks this test's own process.
TEST(OldProcessesTest, AProcessOfAnotherUserCountsAsRunning) {
  if (::getuid() != 0) GTEST_SKIP() << "dropping to another user needs root";
  // Taken before the fork, so the child checks its parent and not itself.
  const pid_t test = ::getpid();
  pid_t child = ::fork();
  // The child reports through its exit code: 0 for the expected busy, 1 when the check passed, 2
  // for another kind, 3 when the user could not be changed and 4 when the signal was not refused
  // with EPERM.
  if (child == 0) {
    // The group goes first, because after setuid() the process no longer has the right to change
    // it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // Signal 0 only checks whether signalling is possible. Without EPERM here the test would not
    // exercise the case it is for.
    if (::kill(test, 0) == 0 || errno != EPERM) ::_exit(4);
    DesktopUpdateServiceState record;
    record.oldCorePID = test;
    try {
      requireOldProcessesExited(record);
      ::_exit(1);
    } catch (const TesselUpdateError& error) {
      ::_exit(error.kind() == Kind::busy ? 0 : 2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The locked state is held in memory and no record is on disk at the start, so a record a test
// finds was written by unfreezeAndRestore().
class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() {
    fs::create_directories(paths_.applicationSupportDirectory().parent_path());
    config::TesselPrivateFiles::createPrivateDirectory(paths_.applicationSupportDirectory());
  }

  void restore() {
    RecordingUpdateServices services(services_);
    unfreezeAndRestore(locked_, services, paths_);
  }

  tessel::testing::TemporaryFolder home_;
  config::AppPaths paths_{home_.path(), home_.path() / "Tessel Test.app",
                          config::DesktopProductIdentity::test()};
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
  // The two flags differ, so passing them to the services in the wrong order would show up in the
  // recorded calls as (false, true).
  const DesktopUpdateServiceState locked_{.coreEnabled = true,
                                          .tunnelEnabled = false,
                                          .productNamespace = "app.tessel.test",
                                          .sourceCommit = std::nullopt,
                                          .updateLocked = true,
                                          .oldCorePID = 501,
                                          .oldTunnelPID = std::nullopt};
};

TEST_F(RestoreTest, TheRecordIsUnlockedWhileTheServicesComeBackThenRemoved) {
  std::optional<DesktopUpdateServiceState> seenByRestore;
  // Runs inside the restoreRegistrations call and reads the record as it is on disk at that
  // moment, before it is removed.
  services_->effects["restoreRegistrations"] = [&] {
    seenByRestore = decodeUpdateServiceState(readFile(paths_.updateServiceStateFile()));
  };
  // A failed recovery must neither reach the caller nor keep the record from being removed.
  services_->failures["recoverServices"] =
      std::make_exception_ptr(std::runtime_error("recovery failed"));

  EXPECT_NO_THROW(restore());
  DesktopUpdateServiceState unlocked = locked_;
  unlocked.updateLocked = false;
  EXPECT_EQ(seenByRestore, unlocked);
  EXPECT_EQ(services_->calls(),
            (Calls{"restoreRegistrations(true, false)", "recoverServices(true, false)"}));
  EXPECT_FALSE(fs::exists(paths_.updateServiceStateFile()));
}

TEST_F(RestoreTest, AFailingRegistrationRestoreLeavesTheRecordUnlocked) {
  services_->failures["restoreRegistrations"] =
      std::make_exception_ptr(std::runtime_error("restore failed"));

  // Unlike a failed recovery, this error reaches the caller, and recoverServices is not called.
  EXPECT_THROW(restore(), std::runtime_error);
  DesktopUpdateServiceState unlocked = locked_;
  unlocked.updateLocked = false;
  // The record stays but is unlocked, since a locked one could not be reused by a later freeze.
  EXPECT_EQ(decodeUpdateServiceState(readFile(paths_.updateServiceStateFile())), unlocked);
  EXPECT_EQ(modeOf(paths_.updateServiceStateFile()), 0600);
  EXPECT_EQ(services_->calls(), (Calls{"restoreRegistrations(true, false)"}));
}

}  // namespace
}  // namespace tessel::update
