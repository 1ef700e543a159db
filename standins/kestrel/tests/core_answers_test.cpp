#include "standins/kestrel/core_answers.h"

#include <gtest/gtest.h>

#include "standins/kestrel/tests/oauth_metadata_checks.h"

namespace tessel::standins {
namespace {

// The request the app's accessibility probe sends.
const char* const kAccessibilityRequest =
    R"({"jsonrpc":"2.0","id":"accessibility","method":"tools/call","params":{"name":"exec_command",)"
    R"("arguments":{"cmd":"/usr/bin/osascript -l JavaScript -e 'ObjC.import(\"ApplicationServices\"); $.AXIsProcessTrusted()'",)"
    R"("execution_mode":"sync","timeout_ms":3000,"max_output_bytes":1024}}})";

TEST(KestrelCoreAnswersTest, OnlyTheExactBearerKeyAuthorizes) {
  struct Case {
    std::optional<std::string_view> header;
    std::string_view key;
    bool authorized;
  };
  // The header has to match byte for byte: the scheme's case, a second space and a trailing space
  // all count. An empty key authorizes nobody, not even the header "Bearer ", which a plain
  // comparison with "Bearer " + key would accept.
  const Case cases[] = {
      {"Bearer k3y", "k3y", true},   {std::nullopt, "k3y", false}, {"Bearer k3y ", "k3y", false},
      {"bearer k3y", "k3y", false},  {"Bearer  k3y", "k3y", false}, {"Bearer k3", "k3y", false},
      {"k3y", "k3y", false},         {"Bearer ", "", false},       {"Bearer x", "", false},
  };
  for (const auto& [header, key, authorized] : cases) {
    EXPECT_EQ(isAuthorized(header, key), authorized) << header.value_or("<none>") << " / " << key;
  }
}

TEST(KestrelCoreAnswersTest, HealthAnswersOkAndTheVersionUnlessKnobsSayOtherwise) {
  EXPECT_EQ(base::parseJson(healthAnswer("v1.4.2", base::Json::object()).body),
            base::parseJson(R"({"ok":true,"version":"v1.4.2"})"));
  struct Case {
    const char* knob;
    const char* body;
  };
  // The knob is laid over the default answer member by member: changing ok leaves the version
  // alone, and a null version removes the member instead of being sent as null.
  const Case cases[] = {
      {R"({"health":{"ok":false}})", R"({"ok":false,"version":"v1.4.2"})"},
      {R"({"health":{"version":"v9.9.9"}})", R"({"ok":true,"version":"v9.9.9"})"},
      {R"({"health":{"version":null}})", R"({"ok":true})"},
  };
  for (const auto& [knob, body] : cases) {
    HttpAnswer answer = healthAnswer("v1.4.2", base::parseJson(knob));
    EXPECT_EQ(answer.status, 200) << knob;
    EXPECT_EQ(base::parseJson(answer.body), base::parseJson(body)) << knob;
  }
  // The body knob replaces the whole text unparsed, so a client can be given an answer that is not
  // JSON.
  EXPECT_EQ(healthAnswer("v1", base::parseJson(R"({"health":{"body":"not json"}})")).body, "not json");
}

// A JSON-RPC message without an id is a notification and gets no reply object, hence status 202
// with both text fields empty.
TEST(KestrelCoreAnswersTest, TheProbeNotificationIsAcceptedWithoutABody) {
  HttpAnswer answer =
      mcpAnswer(R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})", "v1", base::Json::object());
  EXPECT_EQ(answer, (HttpAnswer{202, "", ""}));
}

// The request names a macOS program, yet the expected output is fixed, so the test gives the same
// result on a host that lacks it. The id is a string here and has to come back unchanged.
TEST(KestrelCoreAnswersTest, ExecCommandGetsCannedStructuredContentAndNothingRuns) {
  HttpAnswer answer = mcpAnswer(kAccessibilityRequest, "v1", base::Json::object());
  ASSERT_EQ(answer.status, 200);
  base::Json reply = base::parseJson(answer.body);
  EXPECT_EQ(reply["id"], "accessibility");
  EXPECT_FALSE(reply.contains("error"));
  EXPECT_EQ(reply["result"]["isError"], false);
  EXPECT_EQ(reply["result"]["structuredContent"],
            base::parseJson(R"({"command_ok":true,"exit_code":0,"timed_out":false,"stdout":"true\n","stderr":""})"));
  // The output appears twice in the result, as structured content and as plain text, and the two
  // have to agree.
  EXPECT_EQ(reply["result"]["content"][0]["text"], "true\n");
}

TEST(KestrelCoreAnswersTest, ExecCommandKnobsBendTheAnswer) {
  base::Json notGranted = base::parseJson(mcpAnswer(kAccessibilityRequest, "v1",
                                                    base::parseJson(R"({"exec_command":{"stdout":" false "}})"))
                                              .body);
  // The knob's text keeps its spaces, so a client's own trimming can be put to the test. The exit
  // code, which the knob does not name, keeps its default 0.
  EXPECT_EQ(notGranted["result"]["structuredContent"]["stdout"], " false ");
  EXPECT_EQ(notGranted["result"]["structuredContent"]["exit_code"], 0);

  base::Json failed = base::parseJson(
      mcpAnswer(kAccessibilityRequest, "v1", base::parseJson(R"({"exec_command":{"exit_code":1,"is_error":true}})"))
          .body);
  // The two members land in different places: exit_code in the structured content, is_error in the
  // isError flag of the result around it.
  EXPECT_EQ(failed["result"]["structuredContent"]["exit_code"], 1);
  EXPECT_EQ(failed["result"]["isError"], true);

  base::Json error = base::parseJson(
      mcpAnswer(kAccessibilityRequest, "v1",
                base::parseJson(R"({"exec_command":{"error":{"code":-32000,"message":"denied"}}})"))
          .body);
  EXPECT_EQ(error["error"]["message"], "denied");
  // A JSON-RPC response carries either a result or an error, so the error knob has to drop the
  // canned result.
  EXPECT_FALSE(error.contains("result"));
}

TEST(KestrelCoreAnswersTest, OtherRequestsGetJsonRpcAnswers) {
  // Three ways to be no request at all: text that does not parse, JSON that is not an object, and
  // an object without a method. These get an HTTP error, while an unknown method below is answered
  // inside JSON-RPC.
  EXPECT_EQ(mcpAnswer("{", "v1", {}).status, 400);
  EXPECT_EQ(mcpAnswer("[]", "v1", {}).status, 400);
  EXPECT_EQ(mcpAnswer(R"({"id":1})", "v1", {}).status, 400);
  base::Json unknown = base::parseJson(mcpAnswer(R"({"jsonrpc":"2.0","id":7,"method":"resources/list"})", "v1", {}).body);
  EXPECT_EQ(unknown["id"], 7);
  // -32601 is the JSON-RPC code for a method that was not found. The numeric id 7 has to come back
  // as a number.
  EXPECT_EQ(unknown["error"]["code"], -32601);
  base::Json initialize = base::parseJson(mcpAnswer(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", "v2", {}).body);
  EXPECT_EQ(initialize["result"]["serverInfo"]["version"], "v2");
  base::Json tools = base::parseJson(mcpAnswer(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})", "v2", {}).body);
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "exec_command");
}

TEST(KestrelCoreAnswersTest, RuntimeStatusFollowsTheFreezeRecordAndKnobs) {
  EXPECT_EQ(base::parseJson(runtimeStatusAnswer(false, {}).body),
            base::parseJson(R"({"update_locked":false,"active_work":false})"));
  EXPECT_EQ(base::parseJson(runtimeStatusAnswer(true, {}).body)["update_locked"], true);
  // The first argument says the update lock is on, but the knob says it is off, and the knob wins:
  // update_locked comes out false.
  base::Json knobs = base::parseJson(R"({"runtime_status":{"active_work":true,"update_locked":false}})");
  EXPECT_EQ(base::parseJson(runtimeStatusAnswer(true, knobs).body),
            base::parseJson(R"({"update_locked":false,"active_work":true})"));
}

TEST(KestrelCoreAnswersTest, OAuthDocumentsPassTheInstallersChecks) {
  // The origin has no trailing slash, and the resource is the origin plus "/mcp". The checks
  // compare closely enough that a document made for the origin with one more slash fails.
  const std::string origin = "https://mcp.example.com";
  EXPECT_TRUE(testing::passesProtectedResourceCheck(base::writeJson(protectedResourceMetadata(origin)),
                                                    origin + "/mcp", origin));
  EXPECT_TRUE(testing::passesAuthorizationServerCheck(base::writeJson(authorizationServerMetadata(origin)), origin));
  // The documents name exactly this origin: another origin's checks fail.
  EXPECT_FALSE(testing::passesProtectedResourceCheck(base::writeJson(protectedResourceMetadata(origin + "/")),
                                                     origin + "/mcp", origin));
  // The document itself is the good one from above; only the origin it is checked against differs.
  EXPECT_FALSE(testing::passesAuthorizationServerCheck(base::writeJson(authorizationServerMetadata(origin)),
                                                       "https://other.example.com"));
}

}  // namespace
}  // namespace tessel::standins
