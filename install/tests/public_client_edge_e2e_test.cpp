// The public client of the hosted connection against the public-edge stand-in: TLS is verified
// against the test's own CA only, names are checked, and no proxy setting of the environment
// reroutes a keyed probe.
#include <stdlib.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <thread>

#include "base/sha256.h"
#include "base/testing/loopback_port.h"
#include "base/testing/temporary_folder.h"
#include "base/testing/test_certificates.h"
#include "install/mcp_probe.h"
#include "net/url_session_mcp_http_client.h"
#include "standins/common/standin_state.h"
#include "standins/kestrel/testing/standin_process.h"
#include "standins/public-edge/testing/public_edge_process.h"

namespace tessel::install {
namespace {

using namespace std::chrono_literals;
using standins::edge::testing::kMcpHost;

// The client is given a connection entry for this host, so the name stays in the URL and in the
// certificate check while the connection goes to the local edge.
const std::string kEndpoint = "https://mcp.tessel-e2e.test/mcp";
// Parentheses matter: they ask for 64 copies of d, whereas braces would make a string of two
// characters.
const std::string kKey(64, 'd');

// The Core's /mcp as the edge reaches it: 401 without the key, 202 with it.
class McpTarget {
 public:
  McpTarget() {
    server_.Post("/mcp", [](const httplib::Request& request, httplib::Response& response) {
      // A missing header reads as an empty string, so it takes the 401 branch like a wrong key.
      response.status = request.get_header_value("Authorization") == "Bearer " + kKey ? 202 : 401;
    });
    // Binding comes before the thread starts, so the port is known without waiting for the server.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~McpTarget() {
    // Listening blocks its thread until the server is stopped, so the join has to come second.
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Sets environment variables for the life of the value and restores them afterwards.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
      const char* previous = ::getenv(name.c_str());
      // Copies the old value before setenv runs, since that call may invalidate the pointer from
      // getenv. An unset variable is kept as nullopt, apart from one set to an empty string.
      previous_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  // Variables that were unset before are removed again and not left behind as empty ones.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : previous_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> previous_;
};

class PublicClientEdgeTest : public ::testing::Test {
 protected:
  PublicClientEdgeTest()
      : certificates_(tessel::testing::makeTestCertificateFiles(folder_.path() / "tls", {kMcpHost})),
        edge_(*standins::standinStateFolder() / "..", certificates_, folder_.path() / "edge.log") {
    // target_ is declared before edge_, so its server is already listening when its port is handed
    // over.
    edge_.registerTunnel(kMcpHost, target_.port(), ::getpid());
  }
  ~PublicClientEdgeTest() override {
    // The process id is read while the edge still runs; the check after the stop needs it to prove
    // that no process is left.
    pid_t pid = edge_.pid();
    edge_.stop();
    EXPECT_FALSE(standins::testing::processAlive(pid));
  }

  // Both names lead to the edge, so a refusal of the second one comes from the certificate and not
  // from an unreachable host.
  net::URLSessionOptions trusting(std::optional<std::filesystem::path> caFile) const {
    return net::URLSessionOptions{std::move(caFile), {edge_.connectTo(kMcpHost),
                                                           edge_.connectTo("other.tessel-e2e.test")}};
  }

  // The order of these members matters. The certificates are written into the folder and the edge
  // needs both, and since destruction runs in reverse, the folder is removed last.
  tessel::testing::TemporaryFolder folder_;
  tessel::testing::TestCertificateFiles certificates_;
  McpTarget target_;
  standins::edge::testing::PublicEdgeProcess edge_;
};

TEST_F(PublicClientEdgeTest, OnlyTheTestCaMakesTheEdgeTrustedAndOnlyForItsName) {
  // A certificate for the right name from a different CA, so a client that checked names alone
  // would be caught.
  auto stranger = tessel::testing::makeTestCertificateFiles(folder_.path() / "stranger", {kMcpHost});
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> caFile;
    std::string url;
  };
  const Case refused[] = {
      {"the system's roots", std::nullopt, kEndpoint},
      {"another CA", stranger.caFile, kEndpoint},
      {"a name the certificate lacks", certificates_.caFile, "https://other.tessel-e2e.test/mcp"},
  };
  for (const auto& [name, caFile, url] : refused) {
    net::URLSessionMCPHTTPClient client(trusting(caFile));
    EXPECT_THROW(client.data(mcpProbeRequest(url, std::nullopt, 8)), services::MCPHTTPError) << name;
  }
  // The refusals happen in the TLS handshake, before an HTTP request is sent, so the edge has
  // logged nothing.
  EXPECT_TRUE(edge_.requests().empty());

  net::URLSessionMCPHTTPClient client(trusting(certificates_.caFile));
  EXPECT_EQ(mcpAuthenticationStatus(kEndpoint, std::nullopt, 8, client), 401);
  // The log covers the whole test, so a count of one also shows that the refused clients sent
  // nothing later.
  ASSERT_EQ(edge_.requests().size(), 1u);
}

TEST_F(PublicClientEdgeTest, AKeyedProbeGoesStraightToTheEdgeWhateverTheProxyVariablesSay) {
  // Nothing is expected to listen on this port, so a probe sent through the proxy would fail and
  // not come back with 202.
  std::string deadProxy = "http://127.0.0.1:" + std::to_string(tessel::testing::freeLoopbackPort());
  ScopedEnvironment proxies({{"https_proxy", deadProxy},
                             {"HTTPS_PROXY", deadProxy},
                             {"ALL_PROXY", deadProxy},
                             {"all_proxy", deadProxy},
                             {"NO_PROXY", ""}});
  // Created while the proxy variables are set, so both its construction and its request are
  // exposed to them.
  net::URLSessionMCPHTTPClient client(trusting(certificates_.caFile));
  EXPECT_EQ(mcpAuthenticationStatus(kEndpoint, kKey, 8, client), 202);

  auto logged = edge_.requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method, "POST");
  EXPECT_EQ(logged[0].path, "/mcp");
  EXPECT_EQ(logged[0].host, kMcpHost);
  // The edge logs a SHA-256 digest in place of the key, so the expected value is built from the
  // digest of kKey.
  EXPECT_EQ(logged[0].header("Authorization"), "Bearer sha256:" + base::sha256Hex(kKey));
  EXPECT_EQ(logged[0].body, kMCPProbeBody);
  EXPECT_EQ(logged[0].status, 202);
}

}  // namespace
}  // namespace tessel::install
