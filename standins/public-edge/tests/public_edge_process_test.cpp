// The public-edge program as the hosted connection meets it: HTTPS for made-up names with a CA
// made by the test, 530 until a live Tunnel is registered for the host, then the request
// relayed to the registered target and its answer relayed back unchanged.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "base/sha256.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "net/url_session_mcp_http_client.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/public-edge/edge_server.h"
#include "standins/public-edge/testing/public_edge_process.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins::edge {
namespace {

using namespace std::chrono_literals;
using testing::kApiHost;
using testing::kMcpHost;

// What the target behind the Tunnel saw of one request.
struct TargetRequest {
  std::string method;
  std::string target;
  httplib::Headers headers;
  std::string body;
};

// The Core's place in these tests: plain HTTP on 127.0.0.1, a few fixed answers.
class TargetServer {
 public:
  // The port is bound before the thread starts, so port_ is known early. The constructor returns
  // only when the server runs, so no test sends a request, and no destructor calls stop(), before
  // it is listening.
  TargetServer() {
    server_.Post("/echo", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      // 201 and the custom header and type differ from the usual defaults, so a test can tell a
      // relayed answer from one the edge made up.
      response.status = 201;
      response.set_header("X-Core", "yes");
      response.set_content("created:" + request.body, "text/x-created");
    });
    server_.Get("/moved", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_redirect("https://elsewhere.tessel-e2e.test/new", 302);
    });
    server_.Get("/doc", [this](const httplib::Request& request, httplib::Response& response) {
      note(request);
      response.set_content(R"({"issuer":"core"})", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TargetServer() {
    // stop() has to come first: it makes listen_after_bind() return, and without that join() would
    // wait forever.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::vector<TargetRequest> seen() const {
    // The list is copied under the lock, so a test can examine its copy while the server thread
    // goes on adding to the original.
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  // Runs on the server's threads while the test reads from its own, so both sides take mutex_.
  void note(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    seen_.push_back({request.method, request.target, request.headers, request.body});
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<TargetRequest> seen_;
};

// The pid of a child that has ended and been reaped.
pid_t endedProcess() {
  pid_t child = ::fork();
  // _exit() skips the exit handlers and the flushing of stdio buffers that the child inherited
  // from the test program; exit() could print buffered test output twice.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// Gives each test a fresh edge, a client that trusts the test's CA and a target server. The
// members build on one another in declaration order: the folder holds the certificates, the edge
// serves them, and the client needs the edge's port. Reordering them would hand an unbuilt member
// to a constructor. No Tunnel is registered at the start; a test does that itself when it wants
// requests forwarded.
class PublicEdgeProcessTest : public ::testing::Test {
 protected:
  PublicEdgeProcessTest()
      : certificates_(
            tessel::testing::makeTestCertificateFiles(folder_.path() / "tls", {kMcpHost, kApiHost})),
        edge_(home(), certificates_, folder_.path() / "edge.log"),
        client_(net::URLSessionOptions{certificates_.caFile, edge_.connectTo()}) {}

  ~PublicEdgeProcessTest() override {
    // The pid is noted before stop(), so the check below can ask about the very process that was
    // ended.
    pid_t pid = edge_.pid();
    edge_.stop();
    EXPECT_FALSE(standins::testing::processAlive(pid));
  }

  // The edge puts its state in a subfolder of its HOME, so the parent of the test's state folder
  // is passed as HOME.
  std::filesystem::path home() const { return *standinStateFolder() / ".."; }

  net::HttpResponse send(const std::string& method, const std::string& url,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 std::string body = "") {
    return client_.data({method, url, std::move(headers), std::move(body), 10s});
  }

  // The test program poses as the Tunnel process: its own pid is alive for the whole test, so the
  // registration counts until it is replaced or removed.
  void registerTarget(const std::string& host = kMcpHost) { edge_.registerTunnel(host, target_.port(), ::getpid()); }

  static std::optional<std::string> header(const net::HttpResponse& response, const std::string& name) {
    for (const auto& [key, value] : response.headers) {
      // The comparison is case-sensitive and the first match wins, so callers must spell a name
      // just as the client reports it.
      if (key == name) return value;
    }
    return std::nullopt;
  }

  tessel::testing::TemporaryFolder folder_;
  tessel::testing::TestCertificateFiles certificates_;
  testing::PublicEdgeProcess edge_;
  net::URLSessionMCPHTTPClient client_;
  TargetServer target_;
};

TEST_F(PublicEdgeProcessTest, Answers530WithAPageUntilATunnelIsRegisteredThenForwards) {
  auto before = send("GET", "https://mcp.tessel-e2e.test/doc");
  EXPECT_EQ(before.status, 530);
  EXPECT_EQ(header(before, "Content-Type"), "text/html; charset=UTF-8");
  EXPECT_NE(before.body.find("<html>"), std::string::npos);
  // The target saw nothing, so the page came from the edge itself.
  EXPECT_TRUE(target_.seen().empty());

  registerTarget();
  auto after = send("GET", "https://mcp.tessel-e2e.test/doc");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, R"({"issuer":"core"})");
  // Registrations are per host: the other name still has no Tunnel.
  EXPECT_EQ(send("GET", "https://api.tessel-e2e.test/doc").status, 530);
}

TEST_F(PublicEdgeProcessTest, RelaysMethodTargetHeadersAndBodyBothWays) {
  registerTarget();
  // The query carries an escaped slash: an edge that decoded and re-encoded the target could send
  // "/" in place of "%2F", and the comparison below would fail.
  auto response = send("POST", "https://mcp.tessel-e2e.test/echo?a=1&b=%2F",
                       {{"Content-Type", "application/json"}, {"X-Trace", "t-1"}}, R"({"n":1})");
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(created:{"n":1})");
  EXPECT_EQ(header(response, "X-Core"), "yes");
  EXPECT_EQ(header(response, "Content-Type"), "text/x-created");

  auto seen = target_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/echo?a=1&b=%2F");
  EXPECT_EQ(seen[0].body, R"({"n":1})");
  // A header that is absent gives an empty text, so the comparison fails cleanly where
  // dereferencing the end iterator would be undefined. Of repeated headers only one value is
  // looked at.
  auto value = [&](const char* name) { return seen[0].headers.count(name) ? seen[0].headers.find(name)->second : ""; };
  EXPECT_EQ(value("Host"), kMcpHost);
  EXPECT_EQ(value("X-Trace"), "t-1");
  EXPECT_EQ(value("Content-Type"), "application/json");
  // The target's own library notes its socket's addresses once; the edge's notes never travel.
  EXPECT_EQ(seen[0].headers.count("REMOTE_PORT"), 1u);
}

TEST_F(PublicEdgeProcessTest, RelaysARedirectWithoutFollowingIt) {
  registerTarget();
  auto response = send("GET", "https://mcp.tessel-e2e.test/moved");
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(header(response, "Location"), "https://elsewhere.tessel-e2e.test/new");
  // One request at the target, together with the 302 above, shows that the redirect went back to
  // the client as an answer.
  EXPECT_EQ(target_.seen().size(), 1u);
}

TEST_F(PublicEdgeProcessTest, ADeadOrReplacedTunnelProcessMeans530Again) {
  // The ended process has no start time left to read, so registerTunnel() stores 0 and the refusal
  // rests on the pid alone.
  edge_.registerTunnel(kMcpHost, target_.port(), endedProcess());
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 530);
  // The same pid with another start time is another process.
  writeRegistration(edge_.stateFolder(), {kMcpHost, target_.port(), ::getpid(), *processStartTime(::getpid()) + 1});
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 530);
  // This overwrites the record for the same host, now with the true start time, so forwarding
  // works without restarting the edge.
  registerTarget();
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 200);
  // The pid has to equal the recorded one, or the registration would stay in place and the next
  // request would still get 200.
  removeRegistration(edge_.stateFolder(), kMcpHost, ::getpid());
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 530);
  // Of the four requests above, only the one answered with 200 reached the target.
  EXPECT_TRUE(target_.seen().size() == 1u);
}

TEST_F(PublicEdgeProcessTest, KnobsFailFirstForceAndRewriteAnswers) {
  registerTarget();
  // With a count of 2 the first two requests get 503 and the third goes through to the target.
  writeKnobs(edge_.stateFolder(), {{"public-edge", {{"fail_first", {{"count", 2}, {"status", 503}}}}}});
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 503);
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 503);
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 200);
  // A changed knob counts afresh.
  writeKnobs(edge_.stateFolder(), {{"public-edge", {{"fail_first", {{"count", 1}, {"status", 530}}}}}});
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 530);
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/doc").status, 200);

  // This write drops fail_first and sets three other knobs, each on a path of its own so that they
  // cannot affect one another: "/echo" is forced only without authentication, "/moved" is forced
  // for everyone, and "/doc" gets another body.
  writeKnobs(edge_.stateFolder(), {{"public-edge",
                                    {{"force_unauthenticated_status", {{"/echo", 200}}},
                                     {"force_status", {{"/moved", 404}}},
                                     {"rewrite", {{"/doc", {{"issuer", "rewritten"}}}}}}}});
  // Earlier steps already reached the target, so the check compares with this count and not with
  // zero.
  std::size_t forwardedBefore = target_.seen().size();
  EXPECT_EQ(send("POST", "https://mcp.tessel-e2e.test/echo", {}, "x").status, 200);
  EXPECT_EQ(send("GET", "https://mcp.tessel-e2e.test/moved").status, 404);
  EXPECT_EQ(target_.seen().size(), forwardedBefore);
  // The same request with an Authorization header escapes the unauthenticated knob, and the
  // target's own 201 comes back.
  EXPECT_EQ(send("POST", "https://mcp.tessel-e2e.test/echo", {{"Authorization", "Bearer k"}}, "x").status, 201);
  auto rewritten = send("GET", "https://mcp.tessel-e2e.test/doc");
  EXPECT_EQ(rewritten.status, 200);
  EXPECT_EQ(rewritten.body, R"({"issuer":"rewritten"})");
  // Only the body differs: the status and content type are those the target gives for "/doc".
  EXPECT_EQ(header(rewritten, "Content-Type"), "application/json");
}

TEST_F(PublicEdgeProcessTest, LogsEveryRequestWithTheBearerValueOnlyAsItsDigest) {
  // The key is 64 characters long and made up here, so finding it anywhere in the log file can
  // only mean that the header value was written in clear.
  const std::string key = std::string(63, 'b') + "9";
  send("GET", "https://mcp.tessel-e2e.test/doc");
  registerTarget();
  send("POST", "https://mcp.tessel-e2e.test/echo?q=1", {{"Authorization", "Bearer " + key}, {"Content-Type", "a/b"}},
       "payload");

  auto logged = edge_.requests();
  // The request answered with 530 is logged too, so the log covers more than what was forwarded.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].method, "GET");
  EXPECT_EQ(logged[0].path, "/doc");
  EXPECT_EQ(logged[0].host, kMcpHost);
  EXPECT_EQ(logged[0].status, 530);
  EXPECT_FALSE(logged[0].forwarded);
  EXPECT_EQ(logged[1].method, "POST");
  EXPECT_EQ(logged[1].path, "/echo?q=1");
  EXPECT_EQ(logged[1].body, "payload");
  EXPECT_EQ(logged[1].status, 201);
  EXPECT_TRUE(logged[1].forwarded);
  EXPECT_EQ(logged[1].responseBody, "created:payload");
  // The whole list is compared, so the order by name counts and an additional header would fail
  // the test. Accept and Content-Length were not set by the test; 7 is the length of "payload".
  std::vector<std::pair<std::string, std::string>> expected = {{"Accept", "*/*"},
                                                               {"Authorization", "Bearer sha256:" + base::sha256Hex(key)},
                                                               {"Content-Length", "7"},
                                                               {"Content-Type", "a/b"},
                                                               {"Host", kMcpHost}};
  EXPECT_EQ(logged[1].headers, expected);

  // The raw text is searched as well, since the parsed fields could miss a copy of the key
  // elsewhere in the file.
  std::ifstream in(requestLogFile(edge_.stateFolder()));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find(key), std::string::npos);
}

TEST_F(PublicEdgeProcessTest, StopsOnSigtermAndWithdrawsItsAnnouncement) {
  EXPECT_TRUE(std::filesystem::exists(edgeAnnouncementFile(edge_.stateFolder())));
  // The fixture's destructor stops the edge once more, so stop() has to bear a second call.
  int status = edge_.stop();
  // WIFEXITED tells an orderly exit after SIGTERM from a death by signal, which is what an
  // unhandled SIGTERM or the later SIGKILL would give.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << edge_.log();
  EXPECT_FALSE(std::filesystem::exists(edgeAnnouncementFile(edge_.stateFolder())));
}

TEST(PublicEdgeCommandLineTest, RefusesOtherCommandLinesWithStatus64) {
  tessel::testing::TemporaryFolder folder;
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"serve"}, {"--certificate", "/nowhere.pem"}}) {
    // The program is started as a plain StandinProcess because it is meant to end at once;
    // PublicEdgeProcess would wait for an announcement and throw.
    standins::testing::StandinProcess edge(testing::publicEdgeExecutable(), arguments,
                                           {{"HOME", folder.path().string()}}, folder.path() / "edge.log");
    auto status = edge.waitForExit(10s);
    // The assertion guards the dereferences of status that follow.
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 64) << *status;
  }
}

TEST(PublicEdgeCommandLineTest, AnUnusableCertificateEndsItWithStatus1) {
  tessel::testing::TemporaryFolder folder;
  // The temporary stream is destroyed at the end of this statement, so the text is flushed and the
  // file closed before the edge opens it.
  std::ofstream(folder.path() / "bad.pem") << "not a certificate";
  standins::testing::StandinProcess edge(
      testing::publicEdgeExecutable(),
      {"--certificate", (folder.path() / "bad.pem").string(), "--key", (folder.path() / "bad.pem").string()},
      {{"HOME", folder.path().string()}}, folder.path() / "edge.log");
  auto status = edge.waitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
}

}  // namespace
}  // namespace tessel::standins::edge
