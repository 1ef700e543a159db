/*
 * Writes requests with appendEdgeRequest() and reads them back with readEdgeRequests(), each test
 * in its own temporary folder. Authorization values are expected to change on the way into the
 * log, and so are bodies that are not UTF-8; the other fields compared return as written.
 */
#include "standins/public-edge/request_log.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "base/testing/temporary_folder.h"

namespace tessel::standins::edge {
namespace {

TEST(EdgeRequestLogTest, KeepsRequestsInOrderWithTheBearerValueOnlyAsItsDigest) {
  tessel::testing::TemporaryFolder state;
  const std::string key(64, 'a');
  // The header name is in lower case to show that the digest is applied whatever the spelling.
  EdgeRequest keyed{"POST", "/mcp?x=1", "mcp.tessel-e2e.test",
                    {{"Accept", "application/json"}, {"authorization", "Bearer " + key}},
                    R"({"jsonrpc":"2.0"})", 202, true, ""};
  EdgeRequest other{"GET", "/healthz", "mcp.tessel-e2e.test", {{"Authorization", "Basic dXNlcg=="}}, "", 530, false,
                    "<html/>"};
  appendEdgeRequest(state.path(), keyed);
  appendEdgeRequest(state.path(), other);

  auto logged = readEdgeRequests(state.path());
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0].header("Authorization"), "Bearer sha256:" + base::sha256Hex(key));
  // Without the Bearer scheme the whole value is hashed, scheme word included, so not even "Basic"
  // stays readable.
  EXPECT_EQ(logged[1].header("AUTHORIZATION"), "sha256:" + base::sha256Hex("Basic dXNlcg=="));
  // The expected entries are the originals with just the header value replaced; the name keeps its
  // spelling.
  keyed.headers[1].second = "Bearer sha256:" + base::sha256Hex(key);
  other.headers[0].second = "sha256:" + base::sha256Hex("Basic dXNlcg==");
  EXPECT_EQ(logged[0], keyed);
  EXPECT_EQ(logged[1], other);
  EXPECT_EQ(logged[0].header("Content-Type"), std::nullopt);
}

TEST(EdgeRequestLogTest, BytesThatAreNotUtf8AreReplacedNotDropped) {
  tessel::testing::TemporaryFolder state;
  appendEdgeRequest(state.path(), {"POST", "/x", "h", {}, std::string("\xff\xfe", 2), 200, true, "\xc3"});
  auto logged = readEdgeRequests(state.path());
  ASSERT_EQ(logged.size(), 1u);
  // The placeholder keeps the byte count: 2 for the request body, 1 for the lone lead byte "\xc3"
  // of the answer.
  EXPECT_EQ(logged[0].body, "<2 bytes, not UTF-8>");
  EXPECT_EQ(logged[0].responseBody, "<1 bytes, not UTF-8>");
}

TEST(EdgeRequestLogTest, NoLogReadsAsNoRequests) {
  tessel::testing::TemporaryFolder state;
  EXPECT_TRUE(readEdgeRequests(state.path()).empty());
}

}  // namespace
}  // namespace tessel::standins::edge
