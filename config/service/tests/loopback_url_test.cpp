#include "config/service/loopback_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessel::config {
namespace {

TEST(LoopbackURLTest, BracketsAnIPv6LiteralOnceAndRefusesComponentsThatMakeAnotherURL) {
  struct Case {
    const char* host;
    int port;
    const char* path;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", 42372, "/mcp", "http://127.0.0.1:42372/mcp"},
      {"127.0.0.1", 8765, "", "http://127.0.0.1:8765"},
      {"::1", 8765, "/healthz", "http://[::1]:8765/healthz"},
      {"[::1]", 8765, "/healthz", "http://[::1]:8765/healthz"},
      {"localhost", 1, "/", "http://localhost:1/"},
      {"", 8765, "/mcp", std::nullopt},
      {"127.0.0.1", 0, "/mcp", std::nullopt},
      {"127.0.0.1", 65536, "/mcp", std::nullopt},
      {"evil.test/x", 8765, "/mcp", std::nullopt},
      {"user@evil.test", 8765, "/mcp", std::nullopt},
      {"evil.test?", 8765, "/mcp", std::nullopt},
      {"local host", 8765, "/mcp", std::nullopt},
      {"[::1", 8765, "/mcp", std::nullopt},
      {"127.0.0.1", 8765, "mcp", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loopbackURL(c.host, c.port, c.path), c.url)
        << "host \"" << c.host << "\" port " << c.port << " path \"" << c.path << "\"";
  }
}

}  // namespace
}  // namespace tessel::config
