// "kestrel service launch-core" as launchd runs it: a real process on a free loopback port,
// asked with a real HTTP client, stopped by pid and checked gone.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <httplib.h>


#include "base/text.h"
#include "base/uuid.h"
#include "base/testing/loopback_port.h"
#include "base/testing/temporary_folder.h"
#include "platform/atomic_file.h"
#include "platform/file_descriptor.h"
#include "platform/process_runner.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/file_bytes.h"
#include "standins/kestrel/testing/core_test_bundle.h"
#include "standins/kestrel/tests/oauth_metadata_checks.h"
#include "tessel_build_config.h"

namespace tessel::standins {
namespace {

using namespace std::chrono_literals;
using testing::CoreTestBundle;
using testing::StandinProcess;

// A JSON-RPC notification: it has no "id", so there is no reply to send, and the tests expect 202
// with an empty body.
const char* const kProbe = R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})";
// This request has an "id" and is answered with 200. Its command would create a file if it were
// really run, so the file's absence shows that the answer is made up. The adjacent literals join
// into one JSON text.
const char* const kExecCommand =
    R"({"jsonrpc":"2.0","id":"accessibility","method":"tools/call","params":{"name":"exec_command",)"
    R"("arguments":{"cmd":"touch /tmp/kestrel-must-not-run-this","execution_mode":"sync","timeout_ms":3000,)"
    R"("max_output_bytes":1024}}})";
// The public address written to the configuration, from which the discovery documents and the 401
// header are checked. The requests themselves go to 127.0.0.1.
const char* const kOrigin = "https://mcp.example.com";

// WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first. A process ended
// by a signal matches no code.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Each test gets its own bundle, a free port and its own key, all written to the configuration
// before a core starts. A test starts the core, waits until it answers, sends requests, and leaves
// it to TearDown to stop whatever still runs. Two cores of one test share the port, so the first
// has to be stopped before the second starts.
class KestrelLaunchCoreTest : public ::testing::Test {
 protected:
  KestrelLaunchCoreTest()
      : bundle_(CoreTestBundle::create(folder_.path())),
        port_(tessel::testing::freeLoopbackPort()),
        token_(base::asciiLowercased(base::makeUuid()) + "-secret") {
    // Uses port_ and token_, so it has to come after both are initialised. The key differs from
    // test to test, which lets a search for it in the logs find nothing but a real leak.
    writeConfiguration(true);
  }

  void writeConfiguration(bool withServerURL) {
    std::map<std::string, std::string> values = {{"KESTREL_HOST", "127.0.0.1"},
                                                 {"KESTREL_PORT", std::to_string(port_)},
                                                 {"KESTREL_AUTH_TOKEN", token_}};
    if (withServerURL) values["KESTREL_SERVER_URL"] = kOrigin;
    bundle_.writeConfiguration(values);
  }

  // The reference stays valid when a test starts another core: started_ holds pointers, so growing
  // it does not move the processes.
  StandinProcess& startCore() {
    started_.push_back(bundle_.start({"service", "launch-core"}, "core.log"));
    return *started_.back();
  }

  // Stops by pid whatever a test left running, and checks it and its children gone.
  void TearDown() override {
    for (auto& process : started_) {
      // The children have to be listed while the core still runs, because once it is gone they can
      // no longer be found through its pid.
      std::vector<pid_t> children = process->running() ? testing::childProcesses(process->pid()) : std::vector<pid_t>{};
      // Also called for cores that a test has stopped or that ended by themselves, so stop() has
      // to accept a process that is already gone.
      process->stop();
      EXPECT_FALSE(testing::processAlive(process->pid()));
      for (pid_t child : children) EXPECT_TRUE(testing::waitUntilGone(child, 5s)) << child;
    }
  }

  httplib::Client client() const {
    httplib::Client client("127.0.0.1", port_);
    // Two seconds to connect and five to read, so a core that hangs fails the request instead of
    // holding up the test run.
    client.set_connection_timeout(2);
    client.set_read_timeout(5);
    return client;
  }

  // No answer at all and an answer other than 200 both count as not healthy, so a false result
  // does not tell whether anything listens.
  bool healthy() const {
    auto client = this->client();
    auto result = client.Get("/healthz");
    return result && result->status == 200;
  }

  // A fatal failure here leaves this helper only and the calling test continues, which is why the
  // tests check their own results before they use them.
  void waitHealthy(const StandinProcess& core) const {
    ASSERT_TRUE(testing::eventually([&] { return healthy(); }, 10s)) << core.log();
  }

  // Without a value no Authorization header is sent at all, which is a different case from "Bearer
  // " with nothing after it. The result may hold no response, so a caller must test it before
  // using it.
  httplib::Result post(const char* body, std::optional<std::string> authorization) const {
    auto client = this->client();
    httplib::Headers headers = {{"Accept", "application/json, text/event-stream"}};
    if (authorization) headers.emplace("Authorization", *authorization);
    return client.Post("/mcp", headers, body, "application/json");
  }

  std::string bearer() const { return "Bearer " + token_; }

  tessel::testing::TemporaryFolder folder_;
  CoreTestBundle bundle_;
  int port_;
  std::string token_;
  // Declared last and so destroyed first, while the bundle and its folder still exist.
  std::vector<std::unique_ptr<StandinProcess>> started_;
};

TEST_F(KestrelLaunchCoreTest, ServesHealthUntilSigtermAndIsGoneAfterIt) {
  auto& core = startCore();
  waitHealthy(core);
  auto client = this->client();
  auto health = client.Get("/healthz");
  ASSERT_TRUE(health);
  // Compares parsed JSON, so the order of the keys does not matter.
  EXPECT_EQ(base::parseJson(health->body), base::parseJson(R"({"ok":true,"version":"v1.4.2"})"));

  pid_t pid = core.pid();
  int status = core.stop();
  EXPECT_TRUE(exitedWith(status, 0)) << status << "\n" << core.log();
  EXPECT_FALSE(testing::processAlive(pid));
  // The process being gone is not enough: nothing else, such as a child, may still answer on the
  // port.
  EXPECT_FALSE(healthy());
}

TEST_F(KestrelLaunchCoreTest, McpRefusesWithoutTheExactKeyAndAcceptsTheProbeWithIt) {
  auto& core = startCore();
  waitHealthy(core);
  struct Case {
    const char* name;
    std::optional<std::string> authorization;
    int status;
  };
  // The header has to match exactly, scheme included: the right key after a lower-case "bearer" is
  // refused just like a wrong key.
  const Case cases[] = {
      {"no key", std::nullopt, 401},
      {"wrong key", "Bearer wrong", 401},
      {"empty key", "Bearer ", 401},
      {"lower-case scheme", "bearer " + token_, 401},
      {"the key", bearer(), 202},
  };
  for (const auto& [name, authorization, status] : cases) {
    auto result = post(kProbe, authorization);
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, status) << name;
    if (status == 202) {
      EXPECT_EQ(result->body, "") << name;
    }
    if (status == 401) {
      // Every refusal has to tell the client where the resource metadata lies, built from the
      // configured origin and not from the loopback address that was asked.
      EXPECT_EQ(result->get_header_value("WWW-Authenticate"),
                std::string("Bearer resource_metadata=\"") + kOrigin + "/.well-known/oauth-protected-resource/mcp\"");
    }
  }

  auto answer = post(kExecCommand, bearer());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  base::Json reply = base::parseJson(answer->body);
  EXPECT_EQ(reply["id"], "accessibility");
  EXPECT_EQ(reply["result"]["structuredContent"]["command_ok"], true);
  // The command sent is a touch, which prints nothing when it runs, so "true\n" can only be a
  // prepared answer.
  EXPECT_EQ(reply["result"]["structuredContent"]["stdout"], "true\n");
  EXPECT_FALSE(std::filesystem::exists("/tmp/kestrel-must-not-run-this"));
}

TEST_F(KestrelLaunchCoreTest, NoKeyIsEverLogged) {
  auto& core = startCore();
  waitHealthy(core);
  post(kProbe, bearer());
  post(kExecCommand, bearer());
  // A refused key must not be logged either. This one contains the real key, so the searches below
  // would find it.
  post(kProbe, "Bearer wrong-" + token_);
  auto client = this->client();
  client.Get("/internal/runtime/status", {{"Authorization", bearer()}});
  // The core is stopped before its files are read, so that nothing is written to them after the
  // search.
  core.stop();

  std::string calls = readFileBytes(bundle_.standinState() / "calls.jsonl");
  // Guards the searches that follow: an empty call log would pass them without proving anything.
  // The log writes the slash escaped, as \/mcp, so the pattern has to do so too.
  EXPECT_NE(calls.find("\"path\":\"\\/mcp\""), std::string::npos) << calls;
  EXPECT_EQ(calls.find(token_), std::string::npos);
  EXPECT_EQ(core.log().find(token_), std::string::npos);
  for (const auto& call : recordedCalls(bundle_.standinState())) {
    // The scheme word is searched for as well, which would reveal a logged header even if its key
    // had been shortened.
    EXPECT_EQ(base::writeJson(call).find("Bearer"), std::string::npos);
  }
}

// One core serves all rows without a restart, so each change of the knobs has to be picked up by
// the very next request.
TEST_F(KestrelLaunchCoreTest, KnobsActOnTheNextRequest) {
  auto& core = startCore();
  waitHealthy(core);
  struct Case {
    const char* name;
    const char* knobs;
    const char* path;
    bool keyed;
    int status;
    const char* body;
  };
  // A null body means that only the status is compared. A null "version" knob drops the key from
  // the health answer, while leaving the knob out keeps the default. The "back to normal" row
  // shows that an empty set of knobs removes the redirect of the row before.
  const Case cases[] = {
      {"health default", "{}", "/healthz", false, 200, R"({"ok":true,"version":"v1.4.2"})"},
      {"health failing", R"({"health":{"status":500}})", "/healthz", false, 500, nullptr},
      {"health not ok", R"({"health":{"ok":false}})", "/healthz", false, 200, R"({"ok":false,"version":"v1.4.2"})"},
      {"health version", R"({"version":"v2.0.0"})", "/healthz", false, 200, R"({"ok":true,"version":"v2.0.0"})"},
      {"health no version", R"({"health":{"version":null}})", "/healthz", false, 200, R"({"ok":true})"},
      {"health redirect", R"({"health":{"redirect":"/elsewhere"}})", "/healthz", false, 307, nullptr},
      {"mcp failing", R"({"mcp":{"status":500}})", "/mcp", true, 500, nullptr},
      {"mcp without auth", R"({"mcp":{"unauthenticated_status":200}})", "/mcp", false, 200, nullptr},
      {"mcp redirect", R"({"mcp":{"redirect":"http://127.0.0.1:1/mcp"}})", "/mcp", true, 307, nullptr},
      {"mcp back to normal", "{}", "/mcp", true, 202, nullptr},
      {"runtime busy", R"({"runtime_status":{"active_work":true}})", "/internal/runtime/status", true, 200,
       R"({"active_work":true,"update_locked":false})"},
      {"runtime failing", R"({"runtime_status":{"status":503}})", "/internal/runtime/status", true, 503, nullptr},
  };
  for (const auto& [name, knobs, path, keyed, status, body] : cases) {
    bundle_.setKnobs(base::parseJson(knobs));
    auto client = this->client();
    std::optional<std::string> key = keyed ? std::optional(bearer()) : std::nullopt;
    // The path is made a std::string because comparing two const char pointers would compare
    // addresses. Only /mcp is asked with POST and the probe; the other paths take a GET.
    httplib::Result result = std::string(path) == "/mcp"
                                 ? post(kProbe, key)
                                 : client.Get(path, keyed ? httplib::Headers{{"Authorization", bearer()}}
                                                          : httplib::Headers{});
    ASSERT_TRUE(result) << name;
    EXPECT_EQ(result->status, status) << name;
    if (body) {
      EXPECT_EQ(base::parseJson(result->body), base::parseJson(body)) << name;
    }
    // The client does not follow redirects unless told to, so the 307 itself arrives here and its
    // target is never contacted.
    if (status == 307) {
      EXPECT_FALSE(result->get_header_value("Location").empty()) << name;
    }
  }

  bundle_.setKnobs({{"mcp", {{"delay_ms", 400}}}});
  // The clock starts after the knob is set, so only the request is measured. The steady clock
  // cannot jump, and only a lower bound is checked because a busy machine may take longer. The 400
  // ms stay well below the client's five-second read limit.
  auto started = std::chrono::steady_clock::now();
  auto delayed = post(kProbe, bearer());
  ASSERT_TRUE(delayed);
  EXPECT_EQ(delayed->status, 202);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST_F(KestrelLaunchCoreTest, RuntimeStatusNeedsTheKeyAndFollowsTheFreezeRecord) {
  auto& core = startCore();
  waitHealthy(core);
  auto client = this->client();
  auto refused = client.Get("/internal/runtime/status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  auto unlocked = client.Get("/internal/runtime/status", {{"Authorization", bearer()}});
  ASSERT_TRUE(unlocked);
  // No freeze record has been written yet, and that counts as not locked.
  EXPECT_EQ(base::parseJson(unlocked->body), base::parseJson(R"({"update_locked":false,"active_work":false})"));

  // Written while the core is running: the next request has to see it without a restart. The
  // atomic write keeps the core from reading half a record, and the parent directory is created if
  // it is not there yet.
  platform::writeFileAtomically(bundle_.paths().updateServiceStateFile(),
                                R"({"schema_version":1,"core_enabled":true,"tunnel_enabled":false,"update_locked":true})"
                                "\n",
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
  auto locked = client.Get("/internal/runtime/status", {{"Authorization", bearer()}});
  ASSERT_TRUE(locked);
  EXPECT_EQ(base::parseJson(locked->body)["update_locked"], true);
}

TEST_F(KestrelLaunchCoreTest, ServesOAuthDocumentsThatPassTheInstallersChecks) {
  auto& core = startCore();
  waitHealthy(core);
  auto client = this->client();
  auto resource = client.Get("/.well-known/oauth-protected-resource/mcp", {{"Accept", "application/json"}});
  auto server = client.Get("/.well-known/oauth-authorization-server", {{"Accept", "application/json"}});
  ASSERT_TRUE(resource && server);
  EXPECT_EQ(resource->status, 200);
  EXPECT_EQ(server->status, 200);
  EXPECT_TRUE(testing::passesProtectedResourceCheck(resource->body, std::string(kOrigin) + "/mcp", kOrigin))
      << resource->body;
  EXPECT_TRUE(testing::passesAuthorizationServerCheck(server->body, kOrigin)) << server->body;
  // The next core uses the same port, so this one has to be gone first.
  core.stop();

  // Without a configured server address there is no origin to build the documents from, so the
  // core answers 404 instead of serving them.
  writeConfiguration(false);
  auto& withoutOrigin = startCore();
  waitHealthy(withoutOrigin);
  auto absent = this->client().Get("/.well-known/oauth-authorization-server");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->status, 404);
}

TEST_F(KestrelLaunchCoreTest, AnIgnoredSigtermKeepsItServingUntilKilled) {
  bundle_.setKnobs({{"verbs", {{"service launch-core", {{"ignore_sigterm", true}}}}}});
  auto& core = startCore();
  waitHealthy(core);
  core.signal(SIGTERM);
  // Waits for the log line first, as proof that the signal has arrived. Without it, the core might
  // be found alive below only because it had not yet handled the signal.
  EXPECT_TRUE(testing::eventually([&] { return core.log().find("ignoring signal") != std::string::npos; }, 5s));
  // An empty result means that the process did not end within the 300 ms.
  EXPECT_EQ(core.waitForExit(300ms), std::nullopt);
  EXPECT_TRUE(healthy());
  // The short grace period runs out because SIGTERM is ignored, and the stop then has to use
  // SIGKILL. The status shows which signal ended the process.
  int status = core.stop(200ms);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_FALSE(testing::processAlive(core.pid()));
}

TEST_F(KestrelLaunchCoreTest, CrashKnobKillsTheCore) {
  bundle_.setKnobs({{"verbs", {{"service launch-core", {{"crash_after_ms", 300}}}}}});
  // Does not wait for health: the core lives for about 300 ms, so a health check could miss it.
  auto& core = startCore();
  auto status = core.waitForExit(10s);
  ASSERT_TRUE(status) << core.log();
  // The end has to look like a crash, by signal and with no exit code, unlike the exit knob in the
  // next test.
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
}

TEST_F(KestrelLaunchCoreTest, ExitKnobEndsItAtOnce) {
  bundle_.setKnobs({{"verbs", {{"service launch-core", {{"exit", 3}}}}}});
  auto& core = startCore();
  auto status = core.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 3)) << *status;
}

TEST_F(KestrelLaunchCoreTest, LateAndMissingListeners) {
  bundle_.setKnobs({{"listener", {{"mode", "late"}, {"delay_ms", 1000}}}});
  auto& late = startCore();
  ASSERT_TRUE(testing::eventually([&] { return late.log().find("listening late") != std::string::npos; }, 5s));
  // Has to follow the log line at once: the listener opens after 1000 ms, and this check belongs
  // in that gap. The wait after it then shows that the listener does come.
  EXPECT_FALSE(healthy());
  waitHealthy(late);
  EXPECT_TRUE(exitedWith(late.stop(), 0));

  bundle_.setKnobs({{"listener", {{"mode", "missing"}}}});
  auto& missing = startCore();
  // The log line shows that the core has come as far as deciding not to listen. Without this wait,
  // a slow start would look the same as a missing listener.
  ASSERT_TRUE(testing::eventually([&] { return missing.log().find("not listening") != std::string::npos; }, 5s));
  EXPECT_FALSE(healthy());
  // A core without a listener still runs and ends cleanly on request, so being alive says nothing
  // about the port.
  EXPECT_TRUE(exitedWith(missing.stop(), 0));
}

TEST_F(KestrelLaunchCoreTest, AForkedListenerIsOwnedByAChildAndStopsWithTheCore) {
  bundle_.setKnobs({{"listener", {{"mode", "forked"}}}});
  auto& core = startCore();
  waitHealthy(core);
  auto children = testing::childProcesses(core.pid());
  ASSERT_EQ(children.size(), 1u);
  // Asks the system who owns the listening socket. With -Fp, lsof prints the letter p and the pid
  // on a line of its own, so child 4321 appears as "p4321". The newline in the search keeps pid
  // 432 from matching that line.
  platform::ProcessExecution lsof = platform::LiveProcessRunner().run(
      TESSEL_LSOF_PATH, {"-nP", "-iTCP:" + std::to_string(port_), "-sTCP:LISTEN", "-Fp"}, {}, 10.0);
  EXPECT_NE(lsof.output.find("p" + std::to_string(children[0]) + "\n"), std::string::npos) << lsof.output;
  // The parent must not hold the socket as well, or the listener would also appear to belong to
  // the core.
  EXPECT_EQ(lsof.output.find("p" + std::to_string(core.pid()) + "\n"), std::string::npos) << lsof.output;

  EXPECT_TRUE(exitedWith(core.stop(), 0));
  // Stopping the core by its own pid has to take the child with it, or the port would stay in use.
  EXPECT_TRUE(testing::waitUntilGone(children[0], 5s));
}

TEST_F(KestrelLaunchCoreTest, ATakenPortIsASetupError) {
  // Close-on-exec keeps the core from inheriting this socket. The descriptor stays open to the end
  // of the test, so the port is taken for as long as the core tries it.
  platform::FileDescriptor taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Socket addresses hold port and address in network byte order, hence htons and htonl.
  address.sin_port = htons(static_cast<uint16_t>(port_));
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  auto& core = startCore();
  auto status = core.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(exitedWith(*status, 78)) << *status;
  EXPECT_NE(core.log().find("cannot listen on 127.0.0.1:" + std::to_string(port_)), std::string::npos) << core.log();
}

// A named pipe or a link where a configuration file belongs fails the verb at once with a setup
// error naming the read, instead of blocking on the pipe or serving the file the link points to.
TEST_F(KestrelLaunchCoreTest, APipeOrALinkAtAConfigurationFileFailsTheVerbAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> verb;
    std::filesystem::path file;
    bool pipe;
  };
  config::AppPaths paths = bundle_.paths();
  // Each of the two files is tried once as a pipe and once as a link, through the verb that reads
  // it.
  const std::vector<Case> cases = {
      {"CorePipe", {"service", "launch-core"}, paths.configurationFile(), true},
      {"CoreLink", {"service", "launch-core"}, paths.configurationFile(), false},
      {"TunnelPipe", {"tunnel", "launch"}, paths.tunnelEnvironmentFile(), true},
      {"TunnelLink", {"tunnel", "launch"}, paths.tunnelEnvironmentFile(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in every pass: the pass before removed its file, which for the core rows is the
    // configuration itself, and the copy below reads from it.
    writeConfiguration(true);
    std::filesystem::path real = c.file.string() + ".real";
    // The link points to a readable configuration with real content, so a refusal is due to the
    // link and not to a missing target.
    std::filesystem::copy_file(paths.configurationFile(), real,
                               std::filesystem::copy_options::overwrite_existing);
    // mkfifo and create_symlink both fail if the path exists. Removing a file that is not there is
    // no error.
    std::filesystem::remove(c.file);
    if (c.pipe) {
      ASSERT_EQ(::mkfifo(c.file.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(real, c.file);
    }
    started_.push_back(bundle_.start(c.verb, std::string(c.name) + ".log"));
    StandinProcess& process = *started_.back();
    auto status = process.waitForExit(10s);
    // Opening a pipe that has no writer can block for good, so an end within the ten seconds is
    // itself part of what is tested.
    ASSERT_TRUE(status) << "the verb did not end";
    EXPECT_TRUE(exitedWith(*status, 78)) << *status;
    EXPECT_NE(process.log().find("cannot read the configuration"), std::string::npos) << process.log();
    EXPECT_FALSE(healthy());
    // Clears the pipe or link, so that the next pass writes its configuration to a free path and
    // not into a pipe or through a link.
    std::filesystem::remove(c.file);
  }
}

}  // namespace
}  // namespace tessel::standins
