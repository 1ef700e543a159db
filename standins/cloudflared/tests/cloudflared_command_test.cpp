/*
 * Exercises the parser and the text builders as plain functions, with no process started. Accepted
 * and refused command lines are tables run through the same call, and addresses are checked by
 * parsing them as URLs.
 */
#include "standins/cloudflared/cloudflared_command.h"

#include <gtest/gtest.h>

#include "base/url.h"
#include "config/quick_tunnel_host.h"

namespace tessel::standins {
namespace {

using Words = std::vector<std::string>;

TEST(CloudflaredCommandTest, AcceptsTheCommandLinesTheCoreUses) {
  struct Case {
    Words arguments;
    CloudflaredCommand expected;
  };
  const Case cases[] = {
      {{"--version"}, {CloudflaredMode::version, ""}},
      {{"version"}, {CloudflaredMode::version, ""}},
      {{"tunnel", "--no-autoupdate", "--url", "http://127.0.0.1:42372"},
       {CloudflaredMode::quickTunnel, "http://127.0.0.1:42372"}},
      {{"tunnel", "--url", "http://127.0.0.1:8765"}, {CloudflaredMode::quickTunnel, "http://127.0.0.1:8765"}},
      {{"tunnel", "--no-autoupdate", "run"}, {CloudflaredMode::namedTunnel, ""}},
      {{"tunnel", "run"}, {CloudflaredMode::namedTunnel, ""}},
  };
  // Equality covers the mode and the target, so a target left over in a mode that has none would
  // fail too.
  for (const auto& [arguments, expected] : cases) {
    EXPECT_EQ(parseCloudflaredCommand(arguments), expected) << arguments.size();
  }
}

TEST(CloudflaredCommandTest, RefusesEveryOtherCommandLine) {
  const Words refused[] = {
      {},
      {"tunnel"},
      {"tunnel", "--url"},
      {"tunnel", "--url", ""},
      {"tunnel", "--no-autoupdate", "--no-autoupdate", "run"},
      // A token on the command line would end up in process listings and logs.
      {"tunnel", "run", "--token", "secret"},
      {"tunnel", "--token", "secret", "run"},
      {"tunnel", "--url", "http://127.0.0.1:1", "extra"},
      {"--version", "extra"},
      {"login"},
  };
  for (const auto& arguments : refused) {
    // The empty command line has no last word to show, hence the separate branch in the message.
    EXPECT_EQ(parseCloudflaredCommand(arguments), std::nullopt) << (arguments.empty() ? "" : arguments.back());
  }
}

TEST(CloudflaredCommandTest, FreshAddressesAreDistinctHttpsHostsUnderTheServiceSuffix) {
  std::string first = newQuickTunnelAddress();
  std::string second = newQuickTunnelAddress();
  EXPECT_NE(first, second);
  auto url = base::parseUrl(first);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->host.ends_with(config::kQuickTunnelHostSuffix)) << url->host;
  // The host must be longer than the suffix, so that a name stands in front of it.
  EXPECT_GT(url->host.size(), config::kQuickTunnelHostSuffix.size());
}

TEST(CloudflaredCommandTest, BannerCarriesTheAddressOnALineOfItsOwn) {
  std::string banner = quickTunnelBanner("https://a-b.trycloudflare.com");
  // The newline in front proves that the address starts its own line, and the space behind it is
  // the padding: 7 + 29 characters filled up to 97 leave 61 spaces.
  EXPECT_NE(banner.find("\nINF |  https://a-b.trycloudflare.com "), std::string::npos) << banner;
  EXPECT_TRUE(banner.ends_with("+\n"));
}

}  // namespace
}  // namespace tessel::standins
