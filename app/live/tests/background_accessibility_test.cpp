#include "app/live/background_accessibility.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/json.h"

namespace tessel::app {
namespace {

using State = TesselPermissionState;
namespace probe = TesselBackgroundAccessibility;

constexpr const char* kEndpoint = "http://127.0.0.1:42372/mcp";
constexpr const char* kKey = "secret-key";

// Answers every request with one response and keeps the requests it was sent.
struct ScriptedSend {
  net::HttpResponse response;
  bool fails = false;
  std::vector<net::HttpRequest> requests;
  std::mutex mutex;

  probe::Send send() {
    return [this](const net::HttpRequest& request) {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      if (fails) throw net::HttpError("connection refused");
      return response;
    };
  }
};

net::HttpResponse answer(const base::Json& structuredContent, int status = 200,
                         std::string url = kEndpoint) {
  base::Json body = {{"jsonrpc", "2.0"},
                     {"id", "accessibility"},
                     {"result", {{"structuredContent", structuredContent}, {"isError", false}}}};
  return {status, std::move(url), {}, base::writeJson(body)};
}

base::Json cleanRun(const base::Json& stdoutText) {
  return {{"command_ok", true}, {"exit_code", 0}, {"timed_out", false}, {"stdout", stdoutText}};
}

class BackgroundAccessibilityCheckTest : public ::testing::Test {
 protected:
  State check(std::string endpoint, std::string key = kKey, bool prompt = false) {
    return base::runTask(executor_, probe::check(std::move(endpoint), std::move(key), prompt,
                                                 send_.send()));
  }

  base::ManualExecutor executor_;
  ScriptedSend send_;
};

TEST_F(BackgroundAccessibilityCheckTest, OnlyTheManagedLoopbackEndpointWithAKeyIsAsked) {
  struct Case {
    const char* endpoint;
    const char* key;
    bool sends;
  };
  const Case cases[] = {
      {"http://127.0.0.1:42372/mcp", kKey, true},
      {"http://127.0.0.1:42371/mcp", kKey, true},
      {"http://127.0.0.1:8765/mcp", kKey, false},
      {"http://127.0.0.1/mcp", kKey, false},
      {"https://127.0.0.1:42372/mcp", kKey, false},
      {"http://localhost:42372/mcp", kKey, false},
      {"http://[::1]:42372/mcp", kKey, false},
      {"http://0.0.0.0:42372/mcp", kKey, false},
      {"http://127.0.0.1:42372/mcp/", kKey, false},
      {"http://127.0.0.1:42372/healthz", kKey, false},
      {"http://user@127.0.0.1:42372/mcp", kKey, false},
      {"http://user:pass@127.0.0.1:42372/mcp", kKey, false},
      {"http://127.0.0.1:42372/mcp?x=1", kKey, false},
      {"http://127.0.0.1:42372/mcp#top", kKey, false},
      {"not a url", kKey, false},
      {"http://127.0.0.1:42372/mcp", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.endpoint) + " key '" + c.key + "'");
    send_.requests.clear();
    send_.response = answer(cleanRun("true"), 200, c.endpoint);
    EXPECT_EQ(check(c.endpoint, c.key), c.sends ? State::granted : State::unavailable);
    EXPECT_EQ(send_.requests.size(), c.sends ? 1u : 0u);
  }
}

TEST_F(BackgroundAccessibilityCheckTest, TheRequestCarriesTheCommandTheKeyAndTheBounds) {
  send_.response = answer(cleanRun("true"));
  check(kEndpoint, kKey, false);
  check(kEndpoint, kKey, true);
  ASSERT_EQ(send_.requests.size(), 2u);

  const std::string commands[] = {
      R"(/usr/bin/osascript -l JavaScript -e 'ObjC.import("ApplicationServices"); $.AXIsProcessTrusted()')",
      R"(/usr/bin/osascript -l JavaScript -e 'ObjC.import("ApplicationServices"); $.AXIsProcessTrustedWithOptions($({AXTrustedCheckOptionPrompt: true}))')"};
  for (int i = 0; i < 2; ++i) {
    const net::HttpRequest& request = send_.requests[i];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, kEndpoint);
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(5000));
    EXPECT_EQ(request.headers,
              (std::vector<std::pair<std::string, std::string>>{
                  {"Authorization", "Bearer secret-key"},
                  {"Content-Type", "application/json"},
                  {"Accept", "application/json, text/event-stream"}}));
    base::Json expected = {{"jsonrpc", "2.0"},
                           {"id", "accessibility"},
                           {"method", "tools/call"},
                           {"params",
                            {{"name", "exec_command"},
                             {"arguments",
                              {{"cmd", commands[i]},
                               {"execution_mode", "sync"},
                               {"timeout_ms", 3000},
                               {"max_output_bytes", 1024}}}}}};
    EXPECT_EQ(base::parseJson(request.body), expected);
  }
}

TEST_F(BackgroundAccessibilityCheckTest, TheAnswerDecidesOnlyWhenEveryTestHolds) {
  base::Json rpc = {{"jsonrpc", "2.0"}, {"id", "accessibility"}};
  auto withResult = [&](const base::Json& result) {
    base::Json body = rpc;
    body["result"] = result;
    return base::writeJson(body);
  };
  auto withContent = [&](const base::Json& content) {
    return withResult({{"structuredContent", content}});
  };
  struct Case {
    const char* name;
    net::HttpResponse response;
    State expected;
  };
  const std::string redirected = "http://127.0.0.1:42372/elsewhere";
  const Case cases[] = {
      {"granted", {200, kEndpoint, {}, withContent(cleanRun("true"))}, State::granted},
      {"not granted", {200, kEndpoint, {}, withContent(cleanRun("false"))}, State::notGranted},
      {"true and a line break", {200, kEndpoint, {}, withContent(cleanRun("true\n"))}, State::granted},
      {"false among blanks", {200, kEndpoint, {}, withContent(cleanRun("  false \r\n"))},
       State::notGranted},
      {"upper case", {200, kEndpoint, {}, withContent(cleanRun("TRUE"))}, State::unavailable},
      {"one", {200, kEndpoint, {}, withContent(cleanRun("1"))}, State::unavailable},
      {"status 202", {202, kEndpoint, {}, withContent(cleanRun("true"))}, State::unavailable},
      {"a redirect answer", {307, kEndpoint, {{"Location", redirected}}, ""}, State::unavailable},
      {"another url", {200, redirected, {}, withContent(cleanRun("true"))}, State::unavailable},
      {"over 16384 bytes",
       {200, kEndpoint, {}, withContent(cleanRun("true")) + std::string(16384, ' ')},
       State::unavailable},
      {"not json", {200, kEndpoint, {}, "true"}, State::unavailable},
      {"an array", {200, kEndpoint, {}, "[]"}, State::unavailable},
      {"another id",
       {200, kEndpoint, {}, R"({"id":"other","result":{"structuredContent":{"command_ok":true,"exit_code":0,"stdout":"true"}}})"},
       State::unavailable},
      {"a numeric id",
       {200, kEndpoint, {}, R"({"id":1,"result":{"structuredContent":{"command_ok":true,"exit_code":0,"stdout":"true"}}})"},
       State::unavailable},
      {"an error member",
       {200, kEndpoint, {}, R"({"id":"accessibility","error":null,"result":{"structuredContent":{"command_ok":true,"exit_code":0,"stdout":"true"}}})"},
       State::unavailable},
      {"no result", {200, kEndpoint, {}, base::writeJson(rpc)}, State::unavailable},
      {"isError true",
       {200, kEndpoint, {}, withResult({{"isError", true}, {"structuredContent", cleanRun("true")}})},
       State::unavailable},
      {"isError not a Boolean",
       {200, kEndpoint, {}, withResult({{"isError", "yes"}, {"structuredContent", cleanRun("true")}})},
       State::granted},
      {"no structured content", {200, kEndpoint, {}, withResult(base::Json::object())},
       State::unavailable},
      {"command_ok absent",
       {200, kEndpoint, {}, withContent({{"exit_code", 0}, {"stdout", "true"}})}, State::unavailable},
      {"command_ok false",
       {200, kEndpoint, {}, withContent({{"command_ok", false}, {"exit_code", 0}, {"stdout", "true"}})},
       State::unavailable},
      {"exit code 1",
       {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 1}, {"stdout", "true"}})},
       State::unavailable},
      {"exit code 0.0",
       {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 0.0}, {"stdout", "true"}})},
       State::unavailable},
      {"timed out",
       {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 0}, {"timed_out", true}, {"stdout", "true"}})},
       State::unavailable},
      {"timed_out absent",
       {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 0}, {"stdout", "true"}})},
       State::granted},
      {"stdout absent", {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 0}})},
       State::unavailable},
      {"stdout not a string",
       {200, kEndpoint, {}, withContent({{"command_ok", true}, {"exit_code", 0}, {"stdout", true}})},
       State::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    send_.response = c.response;
    EXPECT_EQ(check(kEndpoint), c.expected);
  }
}

TEST_F(BackgroundAccessibilityCheckTest, AFailedSendIsUnavailable) {
  send_.fails = true;
  EXPECT_EQ(check(kEndpoint), State::unavailable);
  EXPECT_EQ(send_.requests.size(), 1u);
}

}  // namespace
}  // namespace tessel::app
