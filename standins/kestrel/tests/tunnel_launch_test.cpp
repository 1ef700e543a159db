/*
 * Checks, line by line, which cloudflared log lines yield a tunnel address and where that address
 * ends.
 */
#include "standins/kestrel/tunnel_launch.h"

#include <gtest/gtest.h>

namespace tessel::standins {
namespace {

TEST(KestrelTunnelLaunchTest, FindsTheAddressCloudflaredAnnounces) {
  struct Case {
    const char* line;
    std::optional<std::string> address;
  };
  const Case cases[] = {
      {"INF |  https://a-b-c.trycloudflare.com                      |", "https://a-b-c.trycloudflare.com"},
      {"INF |  https://a.trycloudflare.com|", "https://a.trycloudflare.com"},
      {"https://x.example\tmore", "https://x.example"},
      {"INF Requesting new quick Tunnel on trycloudflare.com...", std::nullopt},
      {"INF http://plain.trycloudflare.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [line, address] : cases) EXPECT_EQ(addressInCloudflaredLine(line), address) << line;
}

}  // namespace
}  // namespace tessel::standins
