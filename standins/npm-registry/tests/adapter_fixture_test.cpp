/*
 * Runs the test adapter script under node as a child process and checks the JSON lines it answers
 * and the way it ends. runAdapter sends each request as one line of JSON on the child's input, and
 * answers splits the output the same way. The tests cover replies, an exit with a chosen code, an
 * end by signal and the end of input.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

#include "base/json.h"
#include "platform/child_process.h"
#include "tessel_build_config.h"

namespace tessel::standins::npm_registry {
namespace {

// Runs the test adapter with the machine's node, feeding it `lines`; its result.
platform::ChildProcessResult runAdapter(const std::vector<base::Json>& lines) {
  platform::ChildProcessRequest request;
  request.executable = TESSEL_NODE_PROGRAM;
  request.arguments = {std::string(TESSEL_SOURCE_DIR) + "/standins/npm-registry/fixtures/adapter/dist/index.js",
                       "extra"};
  // These two variables are meant to be the child's whole environment; the report test compares
  // `env` with exactly this pair, so a variable added here must be added there.
  request.environment = {{"HOME", "/nonexistent"}, {"TESSEL_FIXTURE_MARK", "seen"}};
  request.wholeEnvironment = true;
  request.input.kind = platform::ChildInput::Kind::piped;
  for (const base::Json& line : lines) request.input.bytes += line.dump() + "\n";
  request.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  return platform::runChildProcess(request);
}

std::vector<base::Json> answers(const std::string& output) {
  std::vector<base::Json> parsed;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) parsed.push_back(base::parseJson(line));
  return parsed;
}

TEST(AdapterFixtureTest, AnswersInitializeReportsItselfAndExitsWithTheCodeAsked) {
  // The last message has no id, which makes it a JSON-RPC notification without a reply: four
  // messages go in and three answers come out.
  auto result = runAdapter({{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", {{"protocolVersion", 1}}}},
                            {{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tessel/report"}},
                            {{"jsonrpc", "2.0"}, {"id", 3}, {"method", "session/new"}},
                            {{"jsonrpc", "2.0"}, {"method", "tessel/exit"}, {"params", {{"code", 3}}}}});
  EXPECT_FALSE(result.signaled);
  EXPECT_EQ(result.status, 3) << result.error;
  auto replies = answers(result.output);
  ASSERT_EQ(replies.size(), 3u) << result.output;
  EXPECT_EQ(replies[0]["id"], 1);
  EXPECT_EQ(replies[0]["result"]["protocolVersion"], 1);
  EXPECT_EQ(replies[1]["result"]["argv"].back(), "extra");
  EXPECT_EQ(replies[1]["result"]["env"], (base::Json{{"HOME", "/nonexistent"}, {"TESSEL_FIXTURE_MARK", "seen"}}));
  // The JSON-RPC code for "method not found": the adapter answers session/new with an error
  // instead of staying silent.
  EXPECT_EQ(replies[2]["error"]["code"], -32601);
}

TEST(AdapterFixtureTest, EndsBySignalOrAtTheEndOfItsInput) {
  auto killed = runAdapter({{{"jsonrpc", "2.0"}, {"method", "tessel/exit"}, {"params", {{"signal", "SIGTERM"}}}}});
  EXPECT_TRUE(killed.signaled);
  // For a child ended by a signal, status holds the signal's number, not an exit code.
  EXPECT_EQ(killed.status, SIGTERM);
  // No lines means empty input, so the adapter sees the end at once and has to leave by itself
  // with 0.
  auto ended = runAdapter({});
  EXPECT_FALSE(ended.signaled);
  EXPECT_EQ(ended.status, 0);
}

}  // namespace
}  // namespace tessel::standins::npm_registry
