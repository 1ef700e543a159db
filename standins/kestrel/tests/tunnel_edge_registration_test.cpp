/*
 * Calls two steps of the Tunnel's launch directly, without starting a process: building the edge
 * registration from a configuration and a pid, and reading the tunnel knob from JSON. Results are
 * compared as whole values, so a wrong field anywhere in them fails the check.
 */
#include <gtest/gtest.h>

#include "standins/kestrel/tunnel_launch.h"

namespace tessel::standins {
namespace {

TEST(KestrelTunnelEdgeRegistrationTest, RegistersTheServerUrlsHostInFrontOfTheCoresPort) {
  struct Case {
    const char* name;
    std::optional<std::string> serverURL;
    std::optional<std::string> host;
  };
  const Case cases[] = {
      {"origin", "https://mcp.tessel-e2e.test", "mcp.tessel-e2e.test"},
      {"capitals and a port", "https://MCP.Tessel-E2E.test:8443", "mcp.tessel-e2e.test"},
      {"no server URL", std::nullopt, std::nullopt},
      {"not a URL", "https://bad host", std::nullopt},
      {"an IP literal", "https://[::1]", std::nullopt},
  };
  for (const auto& [name, serverURL, host] : cases) {
    CoreConfiguration configuration;
    configuration.port = 42372;
    configuration.serverURL = serverURL;
    auto registration = edgeRegistrationFor(configuration, 77);
    if (!host) {
      EXPECT_EQ(registration, std::nullopt) << name;
      continue;
    }
    EXPECT_EQ(registration, (edge::TunnelRegistration{*host, 42372, 77, 0})) << name;
  }
}

TEST(KestrelTunnelEdgeRegistrationTest, ReadsTheTunnelKnob) {
  EXPECT_EQ(tunnelKnob(base::parseJson(R"({"tunnel":{"expected_token":"t","register_delay_ms":1500}})")),
            (TunnelKnob{"t", 1500}));
  EXPECT_EQ(tunnelKnob(base::parseJson(R"({"tunnel":{"second_child":true,"child_program":"/x/cloudflared"}})")),
            (TunnelKnob{std::nullopt, 0, true, "/x/cloudflared"}));
  EXPECT_EQ(tunnelKnob(base::parseJson(R"({"tunnel":{"abandon_child":true}})")),
            (TunnelKnob{std::nullopt, 0, false, std::nullopt, true}));
  // A member of the wrong type, here 5 for a string, reads as if it were absent.
  EXPECT_EQ(tunnelKnob(base::parseJson(R"({"tunnel":{"expected_token":5}})")), TunnelKnob{});
  EXPECT_EQ(tunnelKnob(base::Json::object()), TunnelKnob{});
}

}  // namespace
}  // namespace tessel::standins
