/*
 * Checks how a registry origin is parsed and written back, and which URLs count as plain locations
 * on it. The URL test runs once for the production origin, which has no port, and once for a
 * loopback origin with one. It builds its URLs from the origin under test, so the same list serves
 * both.
 */
#include "coding-agent-helper/registry_origin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessel::coding_agent_helper {
namespace {

TEST(RegistryOriginTest, ProductionOriginIsPlainHttps) {
  RegistryOrigin origin = productionRegistryOrigin();
  EXPECT_EQ(origin.scheme, "https");
  EXPECT_FALSE(origin.host.empty());
  // No port means that text() ends at the host, as the next check shows.
  EXPECT_EQ(origin.port, std::nullopt);
  EXPECT_EQ(origin.text(), "https://" + origin.host);
}

TEST(RegistryOriginTest, ParsesATestRegistryOrigin) {
  EXPECT_EQ(parseRegistryOrigin("http://127.0.0.1:4873"), (RegistryOrigin{"http", "127.0.0.1", 4873}));
  // A single trailing slash is accepted and dropped, while any longer path is refused below.
  EXPECT_EQ(parseRegistryOrigin("http://127.0.0.1:4873/"), (RegistryOrigin{"http", "127.0.0.1", 4873}));
  EXPECT_EQ(parseRegistryOrigin("https://registry.example"), (RegistryOrigin{"https", "registry.example", {}}));
  EXPECT_EQ((RegistryOrigin{"http", "127.0.0.1", 4873}).text(), "http://127.0.0.1:4873");
  for (const char* refused : {"", "127.0.0.1:4873", "ftp://h", "http://u@h", "http://h/path", "http://h?q",
                              "http://h#f", "http://h:0", "http://h:65536", "http://h:", "http://"}) {
    EXPECT_EQ(parseRegistryOrigin(refused), std::nullopt) << refused;
  }
}

// The same rules for the production origin and a test registry on loopback.
class OfficialURLTest : public ::testing::TestWithParam<RegistryOrigin> {};

TEST_P(OfficialURLTest, AcceptsOnlyPlainLocationsOfTheOrigin) {
  const RegistryOrigin& origin = GetParam();
  const std::string base = origin.text();
  const std::string authority = origin.host + (origin.port ? ":" + std::to_string(*origin.port) : "");
  EXPECT_TRUE(officialURL(origin, base + "/@scope/name/-/name-1.2.3.tgz"));
  EXPECT_TRUE(officialURL(origin, base + "/x/-/x.with.dots-1.0.0.tgz"));
  const std::string other = origin.scheme == "https" ? "http" : "https";
  // For the production origin the first URL names the https default port and so reaches the same
  // server, yet it is refused: the port must be written as in the origin. An empty query or
  // fragment ("?" or "#" alone) counts as one, and an encoded dot is refused in either letter
  // case, even inside a file name.
  for (const std::string& refused : std::vector<std::string>{
           base + ":443/x.tgz",
           origin.scheme + "://" + origin.host + ":1/x.tgz",
           base + "/x.tgz?",
           base + "/x.tgz?a=b",
           base + "/x.tgz#",
           base + "/x.tgz#f",
           origin.scheme + "://user@" + authority + "/x.tgz",
           origin.scheme + "://user:pw@" + authority + "/x.tgz",
           other + "://" + authority + "/x.tgz",
           origin.scheme + "://other.example/x.tgz",
           origin.scheme + "://" + authority + "/a/%2e%2e/x.tgz",
           origin.scheme + "://" + authority + "/a/%2E%2E/x.tgz",
           origin.scheme + "://" + authority + "/a/%2Ex.tgz",
           "not a url",
           std::string(),
       }) {
    EXPECT_FALSE(officialURL(origin, refused)) << refused;
  }
  if (!origin.port) {
    EXPECT_FALSE(officialURL(origin, origin.scheme + "://" + origin.host + ":443/x.tgz"));
  }
}

INSTANTIATE_TEST_SUITE_P(Origins, OfficialURLTest,
                         ::testing::Values(productionRegistryOrigin(), RegistryOrigin{"http", "127.0.0.1", 4873}),
                         [](const ::testing::TestParamInfo<RegistryOrigin>& info) {
                           // GoogleTest needs a unique name of letters and digits for each
                           // parameter, so the host cannot serve; having a port or not tells the
                           // two apart.
                           return info.param.port ? std::string("TestRegistry") : std::string("Production");
                         });

}  // namespace
}  // namespace tessel::coding_agent_helper
