// The stand-in Core's /mcp request log: what a test reads back is what was sent, except the
// access key, which only ever appears as its digest.
#include "standins/common/mcp_request_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/sha256.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

std::string logText() {
  std::ifstream in(*standinStateFolder() / std::string(kMCPRequestLogFileName), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(MCPRequestLog, RequestsReadBackInOrderWithTheKeyOnlyAsItsDigest) {
  // The shared test main gives this program a fresh HOME, so the log starts empty.
  ASSERT_TRUE(recordedMCPRequests(*standinStateFolder()).empty());
  const std::string binaryBody("\xff\x00{\"a\":1}", 9);

  recordMCPRequest("POST", "/mcp", {{"Accept", "application/json"}, {"Authorization", "Bearer secret-key"}},
                   R"({"jsonrpc":"2.0"})", 202);
  recordMCPRequest("POST", "/mcp", {{"authorization", "Bearer "}, {"X-Raw", "\xfe"}}, binaryBody, 401);
  recordMCPRequest("GET", "/mcp", {{"Authorization", "Basic secret-key"}}, "", 307);

  auto records = recordedMCPRequests(*standinStateFolder());
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (MCPRequestRecord{"POST", "/mcp",
                                          {{"Accept", "application/json"},
                                           {"Authorization", "Bearer sha256:" + base::sha256Hex("secret-key")}},
                                          R"({"jsonrpc":"2.0"})", 202}));
  // An empty bearer value is the digest of nothing, and differs from no header at all.
  EXPECT_EQ(records[1].header("Authorization"), "Bearer sha256:" + base::sha256Hex(""));
  EXPECT_EQ(records[1].header("x-raw"), "\xfe");
  EXPECT_EQ(records[1].body, binaryBody);
  EXPECT_EQ(records[1].status, 401);
  EXPECT_EQ(records[2].header("Authorization"), "sha256:" + base::sha256Hex("Basic secret-key"));
  EXPECT_FALSE(records[2].hasHeader("Accept"));
  EXPECT_EQ(logText().find("secret-key"), std::string::npos);
}

}  // namespace
}  // namespace tessel::standins
