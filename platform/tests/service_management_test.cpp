/*
 * Drives the daemon client, and the agent calls built on it, over a real Unix socket. A test
 * usually starts a FakeDaemon in a temporary home, points the client options at that home, and
 * then compares replies, thrown errors and the request lines the daemon recorded. Requests and
 * replies are one line of JSON each, one pair to a connection. Where nothing listens, the daemon
 * program named in the options decides the outcome. The last test puts the listener in a child
 * process under another user id.
 */
#include "platform/service_management.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/testing/temporary_folder.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

FileDescriptor listenAt(const fs::path& path) {
  FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts out zeroed and at most size minus one bytes are copied, so the path stays
  // null-terminated; a longer one is cut.
  path.native().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // From here on clients can connect and wait in the queue, even before anyone calls accept.
  EXPECT_EQ(::listen(socket.get(), 8), 0);
  return socket;
}

// A stand-in daemon: serves `connections` clients on the state folder's socket, answering each
// request line from `answer` (nothing at all when it returns none), and records the requests.
class FakeDaemon {
 public:
  FakeDaemon(const fs::path& home,
             std::function<std::optional<std::string>(const std::string&)> answer,
             int connections = 1)
      : answer_(std::move(answer)) {
    auto state = LaunchdStateFolder::forHome(home);
    fs::create_directories(state.folder);
    // Listening starts before the constructor returns, so a client made right after it finds the
    // socket whether or not the thread has run yet.
    listener_ = listenAt(state.socketFile());
    // Started in the body because the thread uses mutex_ and requests_, which are declared after
    // thread_ and would not exist yet in the initializer list.
    thread_ = std::thread([this, connections] { serve(connections); });
  }
  // Shutting the listener down makes a blocked accept fail, so serve returns even when fewer
  // clients came than announced. The join keeps the members alive until the thread has finished
  // with them. The socket file itself stays on disk.
  ~FakeDaemon() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }

  std::vector<std::string> requests() {
    // Returns a copy under the lock, since the serving thread may still be adding lines.
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(int connections) {
    for (int i = 0; i < connections; ++i) {
      FileDescriptor client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) return;
      // The newline is not kept, so recorded requests compare without it. A client that closes
      // early leaves a partial line, which is recorded like any other.
      std::string line;
      char byte;
      while (::read(client.get(), &byte, 1) == 1 && byte != '\n') line.push_back(byte);
      {
        // The request is recorded before the answer goes out, so a client that has its reply can
        // rely on requests() holding the line. The lock is released before answer_ runs.
        std::lock_guard lock(mutex_);
        requests_.push_back(line);
      }
      // An empty string is still an answer: nothing is written and the connection closes, unlike
      // the silence kept for none.
      if (auto reply = answer_(line)) {
        (void)!::write(client.get(), reply->data(), reply->size());
      } else {
        // Keeps the connection open and silent until the client gives up.
        char ignored;
        (void)!::read(client.get(), &ignored, 1);
      }
    }
  }

  // Runs on the serving thread and outside the lock, so whatever it captures must outlive the
  // daemon.
  std::function<std::optional<std::string>(const std::string&)> answer_;
  FileDescriptor listener_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class ServiceManagementTest : public ::testing::Test {
 protected:
  LaunchdClientOptions options(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
    // The program does not exist, so a test that reaches the point of starting a daemon gets an
    // error and launches nothing.
    return LaunchdClientOptions{
        .home = home_.path(), .daemonProgram = home_.path() / "no-such-daemon", .timeout = timeout};
  }

  // Never created on disk; only its path travels in the requests.
  fs::path bundle() const { return home_.path() / "Tessel Test.app"; }

  testing::TemporaryFolder home_;
  std::shared_ptr<CapturingSystemLog> log_ = std::make_shared<CapturingSystemLog>();
};

TEST_F(ServiceManagementTest, StateFolderLayout) {
  auto state = LaunchdStateFolder::forHome("/home/ada");
  EXPECT_EQ(state.folder, fs::path("/home/ada/.tessel-standins/launchd"));
  EXPECT_EQ(state.registrationsFile(), state.folder / "registrations.json");
  EXPECT_EQ(state.socket(), state.folder / "launchd.sock");
  // The slash and 106 letters make 107 bytes, which with the terminating null fill the 108 bytes
  // of sun_path on Linux. One letter more no longer fits.
  EXPECT_TRUE(fitsSocketAddress(fs::path("/") / std::string(106, 'a')));
  EXPECT_FALSE(fitsSocketAddress(fs::path("/") / std::string(107, 'a')));
}

TEST_F(ServiceManagementTest, LongHomeReadsTheRecordedSocketPlace) {
  // The 100-byte name and the 38 bytes of /.tessel-standins/launchd/launchd.sock already exceed
  // the 107 that fit, wherever the temporary folder lies. The socket's place must then come from
  // the location file, and until that is written there is none.
  fs::path longHome = home_.path() / std::string(100, 'h');
  auto state = LaunchdStateFolder::forHome(longHome);
  EXPECT_EQ(state.socket(), std::nullopt);
  writeFileAtomically(state.socketLocationFile(), "/tmp/tessel-launchd-abc/launchd.sock",
                      {.createParents = true});
  EXPECT_EQ(state.socket(), fs::path("/tmp/tessel-launchd-abc/launchd.sock"));
  // A recorded path that is not absolute counts as no place at all.
  writeFileAtomically(state.socketLocationFile(), "relative/launchd.sock");
  EXPECT_EQ(state.socket(), std::nullopt);
}

TEST_F(ServiceManagementTest, OneJsonLineEachWay) {
  FakeDaemon daemon(home_.path(), [](const std::string&) {
    return std::optional<std::string>(R"({"ok":true,"pid":7})"
                                      "\n");
  });
  LaunchdClient client(options());
  EXPECT_EQ(client.send({{"verb", "ping"}}), (base::Json{{"ok", true}, {"pid", 7}}));
  EXPECT_EQ(daemon.requests(), std::vector<std::string>{R"({"verb":"ping"})"});
}

TEST_F(ServiceManagementTest, SilentDaemonIsBoundedByTheTimeout) {
  FakeDaemon daemon(home_.path(), [](const std::string&) { return std::nullopt; });
  // With the default of 2000 ms the bound of two seconds below could not hold, so this shorter
  // timeout has to be the one in force.
  LaunchdClient client(options(std::chrono::milliseconds(300)));
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client.send({{"verb", "ping"}}), ServiceManagementError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(ServiceManagementTest, MalformedAnswersAreErrors) {
  // In turn: text that is not JSON, JSON that is not an object, and a connection closed without a
  // byte.
  for (const char* reply : {"not json\n", "[1]\n", ""}) {
    SCOPED_TRACE(reply);
    FakeDaemon daemon(home_.path(),
                      [reply](const std::string&) { return std::optional<std::string>(reply); });
    EXPECT_THROW(LaunchdClient(options()).send({{"verb", "ping"}}), ServiceManagementError);
    // The daemon leaves its socket file behind, and the bind of the next round would fail on a
    // name that still exists.
    fs::remove(LaunchdStateFolder::forHome(home_.path()).socketFile());
  }
}

TEST_F(ServiceManagementTest, WithoutADaemonOnlySendStartsOne) {
  LaunchdClient client(options());
  EXPECT_EQ(client.sendIfRunning({{"verb", "ping"}}), std::nullopt);
  // Caught by hand, as the message matters too: it has to name the program that could not be
  // started.
  try {
    client.send({{"verb", "ping"}});
    ADD_FAILURE() << "sent without a daemon";
  } catch (const ServiceManagementError& error) {
    EXPECT_NE(std::string(error.what()).find("no-such-daemon"), std::string::npos) << error.what();
  }
}

TEST_F(ServiceManagementTest, DaemonThatCannotStartReportsItsOutput) {
  fs::path program = home_.path() / "failing-daemon";
  // The stream is a temporary that closes at the end of this statement, so the script is complete
  // on disk before it is run.
  std::ofstream(program) << "#!/bin/sh\necho cannot prepare the state folder\nexit 1\n";
  // A newly written file has no execute permission, and without it the script's own output would
  // never appear.
  fs::permissions(program, fs::perms::owner_all);
  LaunchdClientOptions failing = options();
  failing.daemonProgram = program;
  try {
    LaunchdClient(failing).send({{"verb", "ping"}});
    ADD_FAILURE() << "sent without a daemon";
  } catch (const ServiceManagementError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot prepare the state folder"), std::string::npos)
        << error.what();
  }
}

TEST_F(ServiceManagementTest, AgentRequestsNameTheBundleAndDefinition) {
  std::vector<std::string> answers = {
      R"({"ok":true,"status":2})"
      "\n",
      R"({"ok":true,"status":1})"
      "\n",
      R"({"ok":false,"error":"The service definition x.plist is missing.","exitStatus":1})"
      "\n",
      R"({"ok":true,"status":0})"
      "\n",
  };
  // Only the serving thread advances this, by one per request, so the answers pair up with the
  // calls in order.
  std::size_t next = 0;
  // The daemon reads one request per connection, so the four calls below need four connections.
  FakeDaemon daemon(
      home_.path(), [&](const std::string&) { return std::optional(answers[next++]); }, 4);
  LaunchdServiceManagement management(bundle(), options(), log_);
  auto agent = management.agent("x.plist");
  // The number 2 in the first answer maps to this state.
  EXPECT_EQ(agent->status(), AgentServiceStatus::requiresApproval);
  agent->registerService();
  // An answer with ok false turns into an exception whose text is the daemon's error, word for
  // word.
  try {
    agent->registerService();
    ADD_FAILURE() << "a refusal passed";
  } catch (const ServiceManagementError& error) {
    EXPECT_STREQ(error.what(), "The service definition x.plist is missing.");
  }
  agent->unregister();
  // Written as a JSON string so that quoting and escaping match the request lines, whose keys are
  // expected in alphabetical order.
  std::string where = base::writeJson(bundle().string());
  EXPECT_EQ(daemon.requests(),
            (std::vector<std::string>{
                R"({"bundle":)" + where + R"(,"plistName":"x.plist","verb":"status"})",
                R"({"bundle":)" + where + R"(,"plistName":"x.plist","verb":"register"})",
                R"({"bundle":)" + where + R"(,"plistName":"x.plist","verb":"register"})",
                R"({"bundle":)" + where + R"(,"plistName":"x.plist","verb":"unregister"})",
            }));
}

TEST_F(ServiceManagementTest, UnreadableStatusIsMinusOneAndLogged) {
  // No daemon listens and none can be started, so the status cannot be learned. That must show as
  // -1 and one log line, not as an exception.
  LaunchdServiceManagement management(bundle(), options(std::chrono::milliseconds(200)), log_);
  EXPECT_EQ(static_cast<int>(management.agent("x.plist")->status()), -1);
  ASSERT_EQ(log_->lines().size(), 1u);
  EXPECT_NE(log_->lines()[0].find("x.plist"), std::string::npos);
}

TEST_F(ServiceManagementTest, LoginItemsLogHowToApproveThisBundlesWaitingAgents) {
  // Only the first entry belongs to this bundle and still waits for approval. The second is
  // already approved and the third belongs to another bundle, so exactly one line may be logged.
  std::string registrations = base::writeJson({{"ok", true},
                                               {"registrations",
                                                {{{"label", "t.core-v2"},
                                                  {"plistName", "t.core-v2.plist"},
                                                  {"bundle", bundle().string()},
                                                  {"approved", false}},
                                                 {{"label", "t.tunnel"},
                                                  {"plistName", "t.tunnel.plist"},
                                                  {"bundle", bundle().string()},
                                                  {"approved", true}},
                                                 {{"label", "o.core-v2"},
                                                  {"plistName", "o.core-v2.plist"},
                                                  {"bundle", "/Other.app"},
                                                  {"approved", false}}}}});
  FakeDaemon daemon(home_.path(),
                    [&](const std::string&) { return std::optional(registrations + "\n"); });
  LaunchdServiceManagement(bundle(), options(), log_).openSystemSettingsLoginItems();
  ASSERT_EQ(log_->lines().size(), 1u);
  // The target is built from the user id and the label, so for user id 501 it reads
  // gui/501/t.core-v2.
  EXPECT_NE(log_->lines()[0].find("approve gui/" + std::to_string(::getuid()) + "/t.core-v2"),
            std::string::npos)
      << log_->lines()[0];
}

// The client refuses a socket whose listener runs as another user (here: nobody), even when the
// socket's place was recorded in this user's own state folder.
TEST_F(ServiceManagementTest, RefusesADaemonOfAnotherUser) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  testing::TemporaryFolder shared;
  // The child gives up root before it binds, so the folder must let another user create the socket
  // in it.
  fs::permissions(shared.path(), fs::perms::all);
  fs::path socketPath = shared.path() / "launchd.sock";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    ::chmod(socketPath.c_str(), 0777);
    ::listen(socket, 1);
    (void)!::write(ready[1], "R", 1);
    // The child sends a valid answer to whoever connects, so only the check of the listener's user
    // can make the client fail.
    int client = ::accept(socket, nullptr, nullptr);
    const char answer[] = "{\"ok\":true}\n";
    (void)!::write(client, answer, sizeof answer - 1);
    char ignored;
    (void)!::read(client, &ignored, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  // The parent closed its write end first, so a child that exits early makes this read return 0
  // and fail the test instead of blocking forever.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  // A home too long for a socket of its own makes the client follow the recorded place, which
  // leads to the child's listener.
  fs::path longHome = home_.path() / std::string(100, 'h');
  writeFileAtomically(LaunchdStateFolder::forHome(longHome).socketLocationFile(),
                      socketPath.string(), {.createParents = true});
  LaunchdClientOptions foreign = options();
  foreign.home = longHome;
  try {
    // With no daemon this call returns none, so the exception shows that a foreign listener is not
    // treated as an absent one.
    LaunchdClient(foreign).sendIfRunning({{"verb", "ping"}});
    ADD_FAILURE() << "talked to another user's daemon";
  } catch (const ServiceManagementError& error) {
    EXPECT_NE(std::string(error.what()).find("another user"), std::string::npos) << error.what();
  }
  // The child may still be blocked on its socket, so it is killed and then reaped.
  int status = 0;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace tessel::platform
