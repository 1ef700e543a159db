// The hosted connection end to end on loopback: an assembled "Tessel Test.app" under its own
// tessel-launchd, the stand-in Core and Tunnel it runs, and the public-edge stand-in that serves
// https://mcp.tessel-e2e.test once the Tunnel registers. Nothing is faked: the install writes the
// real files, the launchd stand-in runs the real agents, and every public request crosses TLS
// (verified against the test's CA) and the edge. Every process is stopped by pid at the end.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/json.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "config/app_paths.h"
#include "config/host_configuration.h"
#include "config/validation_error.h"
#include "install/hosted_connection_integration.h"
#include "install/mcp_probe.h"
#include "install/messages.h"
#include "net/url_session_mcp_http_client.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/public-edge/request_log.h"
#include "standins/public-edge/testing/public_edge_process.h"
#include "standins/testing/live_service_world.h"

namespace tessel::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standins::edge::EdgeRequest;
using standins::edge::testing::kMcpHost;

const std::string kServerAPI = "https://api.tessel-e2e.test";
const std::string kOrigin = "https://mcp.tessel-e2e.test";
const std::string kEndpoint = "https://mcp.tessel-e2e.test/mcp";
const std::string kToken = "eyJhIjoiZTJlLWFjY291bnQiLCJ0IjoiZTJlLXR1bm5lbCIsInMiOiJzZWNyZXQifQ";
constexpr int kRegisterDelayMilliseconds = 4000;

using Headers = std::vector<std::pair<std::string, std::string>>;

using tessel::testing::readFile;

bool isLowerHex(const std::string& text) {
  return std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The KEY='value' lines of a managed environment file, in file order.
std::vector<std::pair<std::string, std::string>> quotedLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::size_t equals = line.find('=');
    EXPECT_NE(equals, std::string::npos) << line;
    if (equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    EXPECT_TRUE(value.size() >= 2 && value.front() == '\'' && value.back() == '\'') << line;
    lines.emplace_back(line.substr(0, equals), value.size() >= 2 ? value.substr(1, value.size() - 2) : value);
  }
  return lines;
}

// The edge's record of an MCP probe as the public client sends it.
EdgeRequest probe(int status, const std::optional<std::string>& key) {
  Headers headers = {{"Accept", "application/json, text/event-stream"}};
  if (key) headers.emplace_back("Authorization", "Bearer sha256:" + base::sha256Hex(*key));
  headers.insert(headers.end(),
                 {{"Content-Length", "66"}, {"Content-Type", "application/json"}, {"Host", kMcpHost}});
  return EdgeRequest{"POST", "/mcp", kMcpHost, headers, std::string(kMCPProbeBody), status, status != 530, ""};
}

// The edge's record of a discovery or health document request, answered `body`.
EdgeRequest document(const std::string& path, const base::Json& body) {
  return EdgeRequest{"GET", path, kMcpHost, {{"Accept", "application/json"}, {"Host", kMcpHost}}, "", 200, true,
                     base::writeJson(body)};
}

// A logged request without its answer's body (an edge page or the Core's refusal).
EdgeRequest withoutResponseBody(EdgeRequest request) {
  request.responseBody.clear();
  return request;
}

// A logged document request with its body rewritten by the same writer, so that equal JSON
// compares equal whatever its spelling.
EdgeRequest withCanonicalBody(EdgeRequest request) {
  request.responseBody = base::writeJson(base::parseJson(request.responseBody));
  return request;
}

class HostedConnectionE2ETest : public ::testing::Test,
                                protected standins::testing::LiveServiceWorld {
 protected:
  HostedConnectionE2ETest()
      : certificates_(tessel::testing::makeTestCertificateFiles(tls_.path(), {kMcpHost})),
        edge_(environment_.home(), certificates_, tls_.path() / "edge.log") {
    environment_.notePid(edge_.pid());
    // A clean HOME: nothing installed yet (the world wrote a kestrel.env of its own).
    fs::remove_all(paths_.applicationSupportDirectory());
    integration_ =
        std::make_unique<HostedConnectionIntegration>(paths_, livePlatform(), publicClientOptions());
  }

  ~HostedConnectionE2ETest() override {
    noteAgentProcesses();
    pid_t edge = edge_.pid();
    edge_.stop();
    EXPECT_FALSE(standins::testing::processAlive(edge));
  }

  net::URLSessionOptions publicClientOptions() const {
    return net::URLSessionOptions{certificates_.caFile, {edge_.connectTo(kMcpHost)}};
  }

  void setKnobs(const base::Json& tunnel, const base::Json& edge = base::Json::object()) {
    standins::writeKnobs(environment_.standinStateFolder(), {{"kestrel", {{"tunnel", tunnel}}}, {"public-edge", edge}});
  }

  // Remembers the agents' current processes (and every Tunnel ever started) for the teardown.
  void noteAgentProcesses() {
    for (const std::string& label : {integration_->controller->coreLabel(), integration_->controller->tunnelLabel()}) {
      if (auto pid = environment_.printedPid(label)) environment_.notePid(*pid);
    }
    for (pid_t pid : tunnelPids()) environment_.notePid(pid);
  }

  // The pid of every "kestrel tunnel launch" run so far.
  std::vector<pid_t> tunnelPids() const {
    std::vector<pid_t> pids;
    for (const auto& call : kestrelCalls("tunnel")) pids.push_back(call.at("pid").get<pid_t>());
    return pids;
  }

  // One unkeyed probe of the public endpoint from outside.
  int publicStatus() {
    net::URLSessionMCPHTTPClient client(publicClientOptions());
    return mcpAuthenticationStatus(kEndpoint, std::nullopt, 8, client);
  }

  void expectNamedModeFiles() {
    auto tunnelFile = readFile(paths_.tunnelEnvironmentFile());
    EXPECT_EQ(tunnelFile, "KESTREL_TUNNEL_MODE='named'\n");
    auto lines = quotedLines(readFile(paths_.configurationFile()));
    std::map<std::string, std::string> values(lines.begin(), lines.end());
    EXPECT_EQ(values["KESTREL_SERVER_URL"], kOrigin);
    EXPECT_EQ(values["TESSEL_PUBLIC_MCP_ENDPOINT"], kEndpoint);
  }

  tessel::testing::TemporaryFolder tls_;
  tessel::testing::TestCertificateFiles certificates_;
  standins::edge::testing::PublicEdgeProcess edge_;
  std::unique_ptr<HostedConnectionIntegration> integration_;
};

TEST_F(HostedConnectionE2ETest, NamedModeFromACleanHomeIsPublishedVerifiedAndReported) {
  setKnobs({{"expected_token", kToken}, {"register_delay_ms", kRegisterDelayMilliseconds}});

  std::string key = integration_->configure(kServerAPI, kEndpoint, kToken);
  std::vector<EdgeRequest> logged = edge_.requests();

  EXPECT_EQ(key.size(), 64u);
  EXPECT_TRUE(isLowerHex(key));

  // kestrel.env: sorted, every value quoted, the key in both places, the public names.
  auto lines = quotedLines(readFile(paths_.configurationFile()));
  EXPECT_TRUE(std::ranges::is_sorted(lines, {}, [](const auto& line) { return line.first; }));
  std::map<std::string, std::string> values(lines.begin(), lines.end());
  EXPECT_EQ(values.size(), lines.size());
  EXPECT_EQ(values["KESTREL_PORT"], "42372");
  EXPECT_EQ(values["KESTREL_AUTH_TOKEN"], key);
  EXPECT_EQ(values["KESTREL_OAUTH_PASSWORD"], key);
  EXPECT_EQ(values["KESTREL_SERVER_URL"], kOrigin);
  EXPECT_EQ(values["TESSEL_PUBLIC_MCP_ENDPOINT"], kEndpoint);
  EXPECT_EQ(readFile(paths_.tunnelEnvironmentFile()), "KESTREL_TUNNEL_MODE='named'\n");
  EXPECT_EQ(readFile(paths_.tunnelTokenFile()), kToken);
  EXPECT_EQ(fs::status(paths_.tunnelTokenFile()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::file_size(paths_.managedServiceSourceCommitFile()), 41u);

  // From outside: refused (no Tunnel yet) until the Tunnel registered, then the Core's 401, the
  // keyed probe, the health answer and the two discovery documents, once each, in that order.
  std::size_t unavailable = 0;
  while (unavailable < logged.size() && logged[unavailable].status == 530) ++unavailable;
  ASSERT_GE(unavailable, 1u);
  ASSERT_EQ(logged.size(), unavailable + 5) << "edge log:\n" << readFile(standins::edge::requestLogFile(edge_.stateFolder()));
  for (std::size_t i = 0; i < unavailable; ++i) EXPECT_EQ(withoutResponseBody(logged[i]), probe(530, std::nullopt)) << i;
  EXPECT_EQ(withoutResponseBody(logged[unavailable]), probe(401, std::nullopt));
  EXPECT_EQ(logged[unavailable + 1], probe(202, key));
  EXPECT_EQ(withCanonicalBody(logged[unavailable + 2]),
            document("/healthz", {{"ok", true}, {"version", "v1.4.2"}}));
  EXPECT_EQ(withCanonicalBody(logged[unavailable + 3]),
            document("/.well-known/oauth-protected-resource/mcp",
                     {{"resource", kEndpoint},
                      {"authorization_servers", {kOrigin}},
                      {"bearer_methods_supported", {"header"}},
                      {"resource_name", "Kestrel"}}));
  EXPECT_EQ(withCanonicalBody(logged[unavailable + 4]),
            document("/.well-known/oauth-authorization-server",
                     {{"issuer", kOrigin},
                      {"authorization_endpoint", kOrigin + "/oauth/authorize"},
                      {"token_endpoint", kOrigin + "/oauth/token"},
                      {"registration_endpoint", kOrigin + "/register"},
                      {"response_types_supported", {"code"}},
                      {"grant_types_supported", {"authorization_code", "refresh_token"}},
                      {"code_challenge_methods_supported", {"S256"}},
                      {"token_endpoint_auth_methods_supported", {"none"}}}));

  EXPECT_EQ(integration_->currentHostConfiguration(),
            (config::KestrelHostConfiguration{kEndpoint, key, config::KestrelConnectionStatus::connected}));

  // Again with a blank credential: the saved token and the existing key are kept.
  EXPECT_EQ(integration_->configure(kServerAPI, kEndpoint, ""), key);
  EXPECT_EQ(readFile(paths_.tunnelTokenFile()), kToken);
  EXPECT_TRUE(integration_->controller->tunnelStatus().registered);
}

TEST_F(HostedConnectionE2ETest, AnEndpointThatAcceptsAnonymousRequestsIsUnpublishedButStaysConfigured) {
  setKnobs({{"expected_token", kToken}}, {{"force_unauthenticated_status", {{"/mcp", 200}}}});

  try {
    integration_->configure(kServerAPI, kEndpoint, kToken);
    ADD_FAILURE() << "configure succeeded";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(error.message, kPublicMCPAcceptedUnauthenticated);
  }

  auto logged = edge_.requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].status, 200);
  EXPECT_FALSE(logged[0].forwarded);
  EXPECT_EQ(logged[0].header("Authorization"), std::nullopt);

  // Only the Tunnel went: its agent and every Tunnel process, and with them the publication.
  EXPECT_FALSE(integration_->controller->tunnelStatus().registered);
  std::vector<pid_t> tunnels = tunnelPids();
  ASSERT_FALSE(tunnels.empty());
  for (pid_t pid : tunnels) EXPECT_TRUE(standins::testing::waitUntilGone(pid, 10s)) << pid;
  setKnobs({{"expected_token", kToken}});
  EXPECT_EQ(publicStatus(), 530);
  expectNamedModeFiles();
}

}  // namespace
}  // namespace tessel::install
