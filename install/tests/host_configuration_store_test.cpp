#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "base/cancellation.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/service/private_configuration_file.h"
#include "install/hosted_connection_integration.h"
#include "install/mcp_probe.h"
#include "install/messages.h"
#include "install/tests/fake_public_edge.h"
#include "platform/system_log.h"

namespace tessel::install {
namespace {

using config::KestrelConnectionStatus;
using config::KestrelHostConfiguration;
using testing::EdgeAnswer;
using testing::FakePublicEdge;
using testing::messageOf;
using testing::status;

constexpr const char* kKey = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

using tessel::testing::writeFile;

// A kestrel.env as a named-mode install of the test product writes it for `endpoint`.
std::string hostedEnvironment(const std::string& endpoint, const std::string& serverURL) {
  return "KESTREL_AUTH_TOKEN='" + std::string(kKey) + "'\nKESTREL_HOST='127.0.0.1'\n" +
         "KESTREL_OAUTH_PASSWORD='" + kKey + "'\nKESTREL_PORT='42372'\nKESTREL_SERVER_URL='" +
         serverURL + "'\nTESSEL_PUBLIC_MCP_ENDPOINT='" + endpoint + "'\n";
}

TEST(PublicOriginTest, KeepsTheEndpointsOwnSpellingAndRefusesAnythingButHttpsSlashMcp) {
  struct Case {
    const char* endpoint;
    std::string outcome;
  };
  const std::string invalid(kPublicEndpointInvalid);
  const Case cases[] = {
      {"https://mcp.example.test/mcp", "https://mcp.example.test"},
      {"https://mcp.example.test:8443/mcp", "https://mcp.example.test:8443"},
      {"HTTPS://Mcp.Example.TEST/mcp", "HTTPS://Mcp.Example.TEST"},
      {"https://[2001:db8::1]/mcp", "https://[2001:db8::1]"},
      {"https://mcp.example.test/mcp/", invalid},
      {"https://mcp.example.test", invalid},
      {"https://mcp.example.test/", invalid},
      {"https://mcp.example.test/MCP", invalid},
      {"https://mcp.example.test/%6Dcp", invalid},
      {"https://mcp.example.test/api/mcp", invalid},
      {"https://user@mcp.example.test/mcp", invalid},
      {"https://user:secret@mcp.example.test/mcp", invalid},
      {"https://mcp.example.test/mcp?x=1", invalid},
      {"https://mcp.example.test/mcp?", invalid},
      {"https://mcp.example.test/mcp#top", invalid},
      {"http://mcp.example.test/mcp", invalid},
      {"mcp.example.test/mcp", invalid},
      {"https:///mcp", invalid},
      {"https://mcp example.test/mcp", invalid},
      {"", invalid},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.endpoint);
    std::string result;
    std::string message = messageOf([&] { result = HostedConnectionIntegration::publicOrigin(testCase.endpoint); });
    EXPECT_EQ(message == "ok" ? result : message, testCase.outcome);
  }
}

TEST(LoadStoredHostConfigurationTest, AcceptsOnlyAFileThatAgreesWithAHostedInstall) {
  tessel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "kestrel.env";
  const std::string endpoint = "https://mcp.example.test/mcp";
  const std::string origin = "https://mcp.example.test";
  const std::string invalid(kHostConfigurationInvalid);
  struct Case {
    const char* name;
    std::string bytes;
    std::string outcome;
  };
  const Case cases[] = {
      {"a hosted install", hostedEnvironment(endpoint, origin), "ok"},
      {"a port kept on both sides",
       hostedEnvironment("https://mcp.example.test:8443/mcp", "https://mcp.example.test:8443"), "ok"},
      {"a local-mode file",
       "KESTREL_AUTH_TOKEN='" + std::string(kKey) + "'\nKESTREL_OAUTH_PASSWORD='" + kKey +
           "'\nKESTREL_PORT='42372'\n",
       invalid},
      {"a server URL with a trailing slash", hostedEnvironment(endpoint, origin + "/"), invalid},
      {"a server URL of another host", hostedEnvironment(endpoint, "https://other.example.test"), invalid},
      {"no server URL",
       "KESTREL_AUTH_TOKEN='k'\nKESTREL_OAUTH_PASSWORD='k'\nTESSEL_PUBLIC_MCP_ENDPOINT='" + endpoint + "'\n",
       invalid},
      {"a password other than the key",
       "KESTREL_AUTH_TOKEN='k'\nKESTREL_OAUTH_PASSWORD='p'\nKESTREL_SERVER_URL='" + origin +
           "'\nTESSEL_PUBLIC_MCP_ENDPOINT='" + endpoint + "'\n",
       invalid},
      {"an empty key",
       "KESTREL_AUTH_TOKEN=''\nKESTREL_OAUTH_PASSWORD=''\nKESTREL_SERVER_URL='" + origin +
           "'\nTESSEL_PUBLIC_MCP_ENDPOINT='" + endpoint + "'\n",
       invalid},
      {"not UTF-8", hostedEnvironment(endpoint, origin) + "# caf\xE9\n", invalid},
      {"an invalid port", hostedEnvironment(endpoint, origin) + "KESTREL_PORT='70000'\n", invalid},
      {"no endpoint",
       "KESTREL_AUTH_TOKEN='k'\nKESTREL_OAUTH_PASSWORD='k'\nKESTREL_SERVER_URL='" + origin + "'\n",
       invalid},
      {"an empty endpoint", hostedEnvironment("", origin), invalid},
      {"an endpoint that is no /mcp endpoint",
       hostedEnvironment("https://mcp.example.test/mcp/", origin), std::string(kPublicEndpointInvalid)},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    writeFile(file, testCase.bytes);
    std::optional<KestrelHostConfiguration> loaded;
    EXPECT_EQ(messageOf([&] { loaded = HostedConnectionIntegration::loadStoredHostConfiguration(file); }),
              testCase.outcome);
    if (testCase.outcome == "ok") {
      ASSERT_TRUE(loaded.has_value());
      EXPECT_EQ(loaded->accessKey, kKey);
      EXPECT_EQ(loaded->connectionStatus, KestrelConnectionStatus::unavailable);
    }
  }

  writeFile(file, hostedEnvironment(endpoint, origin));
  EXPECT_EQ(HostedConnectionIntegration::loadStoredHostConfiguration(file),
            (KestrelHostConfiguration{endpoint, kKey, KestrelConnectionStatus::unavailable}));
}

TEST(LoadStoredHostConfigurationTest, NoFileIsNoConfigurationButAnUnreadableOneIsInvalid) {
  tessel::testing::TemporaryFolder folder;
  EXPECT_EQ(HostedConnectionIntegration::loadStoredHostConfiguration(folder.path() / "kestrel.env"),
            std::nullopt);
  std::filesystem::create_directory(folder.path() / "kestrel.env");
  EXPECT_EQ(messageOf([&] {
              HostedConnectionIntegration::loadStoredHostConfiguration(folder.path() / "kestrel.env");
            }),
            kHostConfigurationInvalid);
}

TEST(LoadStoredHostConfigurationTest, ALinkOrAFileOverTheBoundIsInvalid) {
  tessel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "kestrel.env";
  const std::filesystem::path real = folder.path() / "real.env";
  const std::string hosted =
      hostedEnvironment("https://mcp.example.test/mcp", "https://mcp.example.test");
  auto load = [&] { HostedConnectionIntegration::loadStoredHostConfiguration(file); };

  writeFile(real, hosted);
  std::filesystem::create_symlink(real, file);
  EXPECT_EQ(messageOf(load), kHostConfigurationInvalid);

  std::filesystem::remove(file);
  writeFile(file, hosted + std::string(config::kMaximumConfigurationFileSize - hosted.size(), '#'));
  EXPECT_EQ(messageOf(load), "ok");
  std::ofstream(file, std::ios::app) << "#";
  EXPECT_EQ(messageOf(load), kHostConfigurationInvalid);
}

TEST(LoadStoredAccessKeyTest, ReturnsTheKeyUnchangedAndRefusesAMissingOne) {
  tessel::testing::TemporaryFolder folder;
  const std::filesystem::path file = folder.path() / "kestrel.env";
  EXPECT_EQ(messageOf([&] { HostedConnectionIntegration::loadStoredAccessKey(file); }),
            kCannotReadAccessKey);

  // The endpoint keys play no part here.
  writeFile(file, "KESTREL_AUTH_TOKEN=' spaced key '\nKESTREL_OAUTH_PASSWORD='other'\n");
  EXPECT_EQ(HostedConnectionIntegration::loadStoredAccessKey(file), " spaced key ");

  writeFile(file, "KESTREL_AUTH_TOKEN=''\n");
  EXPECT_EQ(messageOf([&] { HostedConnectionIntegration::loadStoredAccessKey(file); }),
            kCannotReadAccessKey);
  writeFile(file, "KESTREL_AUTH_TOKEN='k'\nKESTREL_PORT='0'\n");
  EXPECT_EQ(messageOf([&] { HostedConnectionIntegration::loadStoredAccessKey(file); }),
            kCannotReadAccessKey);
}

class CurrentHostConfigurationTest : public ::testing::Test {
 protected:
  CurrentHostConfigurationTest()
      : integration(testing::testPathsUnder(folder.path()),
                    testing::liveEnvironmentOf(testing::testPathsUnder(folder.path()),
                                               std::make_shared<platform::CapturingSystemLog>())) {
    integration.publicHTTPClient = edge;
    integration.waitBeforePublicRetry = [](std::stop_token) { FAIL() << "no pause expected"; };
  }

  void writeHostedEnvironment() {
    writeFile(integration.paths.configurationFile(), hostedEnvironment(kEndpoint, "https://mcp.example.test"));
  }

  static constexpr const char* kEndpoint = "https://mcp.example.test/mcp";
  tessel::testing::TemporaryFolder folder;
  std::shared_ptr<FakePublicEdge> edge = std::make_shared<FakePublicEdge>();
  HostedConnectionIntegration integration;
};

TEST_F(CurrentHostConfigurationTest, WithoutKestrelEnvThereIsNothingAndNothingIsSent) {
  EXPECT_EQ(integration.currentHostConfiguration(), std::nullopt);
  EXPECT_TRUE(edge->requests.empty());
}

TEST_F(CurrentHostConfigurationTest, OneKeyedProbeDecidesTheStatus) {
  writeHostedEnvironment();
  struct Case {
    const char* name;
    EdgeAnswer answer;
    KestrelConnectionStatus status;
  };
  const Case cases[] = {
      {"202", status(202), KestrelConnectionStatus::connected},
      {"401", status(401), KestrelConnectionStatus::unavailable},
      {"530", status(530), KestrelConnectionStatus::unavailable},
      {"a transport failure", testing::transportFailure(), KestrelConnectionStatus::unavailable},
  };
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    edge->requests.clear();
    edge->keyedProbe = testCase.answer;
    EXPECT_EQ(integration.currentHostConfiguration(),
              (KestrelHostConfiguration{kEndpoint, kKey, testCase.status}));
    ASSERT_EQ(edge->requests.size(), 1u);
    EXPECT_EQ(edge->requests[0], mcpProbeRequest(kEndpoint, std::string(kKey), 8));
  }
}

TEST_F(CurrentHostConfigurationTest, CancellationAndReadErrorsAreThrown) {
  writeHostedEnvironment();
  EdgeAnswer cancelled;
  cancelled.cancelled = true;
  edge->keyedProbe = cancelled;
  EXPECT_THROW(integration.currentHostConfiguration(), base::CancellationError);

  writeFile(integration.paths.configurationFile(), "KESTREL_AUTH_TOKEN='k'\n");
  EXPECT_EQ(messageOf([&] { integration.currentHostConfiguration(); }), kHostConfigurationInvalid);
}

TEST_F(CurrentHostConfigurationTest, AStoredEndpointThatIsNoURLIsUnavailableWithoutARequest) {
  integration.loadCurrentHostConfiguration = [] {
    return KestrelHostConfiguration{"https://bad host/mcp", "k", KestrelConnectionStatus::connected};
  };
  EXPECT_EQ(integration.currentHostConfiguration(),
            (KestrelHostConfiguration{"https://bad host/mcp", "k", KestrelConnectionStatus::unavailable}));
  EXPECT_TRUE(edge->requests.empty());
}

}  // namespace
}  // namespace tessel::install
