#include "standins/kestrel/core_answers.h"

#include <openssl/crypto.h>

namespace tessel::standins {
namespace {

// An absent knob reads as an empty object, so callers reach their defaults without a special case.
base::Json knobObject(const base::Json& knobs, std::string_view name) {
  return base::objectMember(knobs, name).value_or(base::Json::object());
}

base::Json rpcError(const base::Json& id, int code, std::string_view message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}};
}

HttpAnswer jsonAnswer(int status, const base::Json& body) {
  return HttpAnswer{status, base::writeJson(body), "application/json"};
}

// What tools/list advertises. mcpAnswer does not check a call against this schema, so a call
// without "cmd" gets the canned answer too.
base::Json execCommandTool() {
  return {{"name", "exec_command"},
          {"description", "Runs a command (the stand-in answers with canned output and runs nothing)."},
          {"inputSchema",
           {{"type", "object"},
            {"properties",
             {{"cmd", {{"type", "string"}}},
              {"execution_mode", {{"type", "string"}}},
              {"timeout_ms", {{"type", "integer"}}},
              {"max_output_bytes", {{"type", "integer"}}}}},
            {"required", base::Json::array({"cmd"})}}}};
}

}  // namespace

bool isAuthorized(std::optional<std::string_view> authorization, std::string_view accessKey) {
  // Without the test for an empty key, a bare "Bearer " would match when no key is configured.
  if (!authorization || accessKey.empty()) return false;
  // The sizes are compared before the bytes, because CRYPTO_memcmp reads expected.size() bytes
  // from both sides.
  std::string expected = "Bearer " + std::string(accessKey);
  // Compared in constant time, as a key check should be.
  return authorization->size() == expected.size() &&
         CRYPTO_memcmp(authorization->data(), expected.data(), expected.size()) == 0;
}

HttpAnswer healthAnswer(std::string_view version, const base::Json& knobs) {
  base::Json knob = knobObject(knobs, "health");
  // The raw text wins over the other members of the knob and need not be JSON, though it is still
  // labelled as such.
  if (auto raw = base::stringMember(knob, "body")) return HttpAnswer{200, *raw, "application/json"};
  base::Json body = {{"ok", base::boolMember(knob, "ok").value_or(true)}, {"version", std::string(version)}};
  // Asks contains() because null has a meaning of its own here: it drops the member, while an
  // absent one keeps `version`. Another value is copied with its JSON type, so a test can send a
  // number.
  if (knob.contains("version")) {
    if (knob["version"].is_null()) {
      body.erase("version");
    } else {
      body["version"] = knob["version"];
    }
  }
  return jsonAnswer(200, body);
}

HttpAnswer mcpAnswer(std::string_view body, std::string_view version, const base::Json& knobs) {
  base::Json request;
  try {
    request = base::parseJson(body);
  } catch (const base::JsonError&) {
    // No id could be read from the text, so the error carries null.
    return jsonAnswer(400, rpcError(nullptr, -32700, "Parse error"));
  }
  // A JSON-RPC batch ends here as well, since an array is no object.
  if (!request.is_object() || !base::stringMember(request, "method")) {
    return jsonAnswer(400, rpcError(nullptr, -32600, "Invalid Request"));
  }
  // Decided before the method is looked at: even a tools/call without an id gets no result. An
  // "id" of null is still a member and does get an answer.
  if (!request.contains("id")) return HttpAnswer{202, "", ""};
  const base::Json& id = request["id"];
  std::string method = *base::stringMember(request, "method");
  base::Json params = base::objectMember(request, "params").value_or(base::Json::object());
  // A call of another tool matches no branch and ends in "Method not found" below.
  if (method == "tools/call" && base::stringMember(params, "name") == "exec_command") {
    return jsonAnswer(200, execCommandAnswer(id, knobs));
  }
  if (method == "initialize") {
    return jsonAnswer(200, {{"jsonrpc", "2.0"},
                            {"id", id},
                            {"result",
                             {{"protocolVersion", "2025-03-26"},
                              {"capabilities", {{"tools", base::Json::object()}}},
                              {"serverInfo", {{"name", "kestrel"}, {"version", std::string(version)}}}}}});
  }
  if (method == "tools/list") {
    return jsonAnswer(200, {{"jsonrpc", "2.0"}, {"id", id}, {"result", {{"tools", base::Json::array({execCommandTool()})}}}});
  }
  // Status 200, because the HTTP exchange worked and the error belongs to JSON-RPC; 400 is kept
  // for bodies that are no valid request.
  return jsonAnswer(200, rpcError(id, -32601, "Method not found"));
}

base::Json execCommandAnswer(const base::Json& id, const base::Json& knobs) {
  base::Json knob = knobObject(knobs, "exec_command");
  // Replaces the whole result with a protocol error, unlike "is_error", which keeps the result and
  // marks it as failed.
  if (auto error = base::objectMember(knob, "error")) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"error", *error}};
  }
  base::Json content = {{"command_ok", true}, {"exit_code", 0}, {"timed_out", false},
                        {"stdout", "true\n"}, {"stderr", ""}};
  // Members replace defaults one by one or add new ones: {"exit_code": 2} leaves command_ok true
  // and stdout "true\n" unless the knob sets them too. "is_error" is left out as it belongs beside
  // the content, not in it.
  for (const auto& [key, value] : knob.items()) {
    if (key != "is_error" && key != "error") content[key] = value;
  }
  // Taken after the overlay, so the text repeats a stdout set by the knob.
  std::string text = base::stringMember(content, "stdout").value_or("");
  base::Json item = {{"type", "text"}, {"text", text}};
  base::Json result = {{"content", base::Json::array({item})},
                       {"structuredContent", content},
                       {"isError", base::boolMember(knob, "is_error").value_or(false)}};
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", result}};
}

HttpAnswer runtimeStatusAnswer(bool freezeRecordLocked, const base::Json& knobs) {
  base::Json knob = knobObject(knobs, "runtime_status");
  // The knob wins both ways: false in it hides a lock that the freeze record holds.
  return jsonAnswer(200, {{"update_locked", base::boolMember(knob, "update_locked").value_or(freezeRecordLocked)},
                          {"active_work", base::boolMember(knob, "active_work").value_or(false)}});
}

base::Json protectedResourceMetadata(std::string_view origin) {
  // `origin` must not end in a slash, or the paths appended to it would start with two.
  std::string base(origin);
  return {{"resource", base + "/mcp"},
          {"authorization_servers", base::Json::array({base})},
          {"bearer_methods_supported", base::Json::array({"header"})},
          {"resource_name", "Kestrel"}};
}

base::Json authorizationServerMetadata(std::string_view origin) {
  std::string base(origin);
  // The same string as the authorization_servers entry above when both get one origin; OAuth
  // clients compare the two.
  return {{"issuer", base},
          {"authorization_endpoint", base + "/oauth/authorize"},
          {"token_endpoint", base + "/oauth/token"},
          {"registration_endpoint", base + "/register"},
          {"response_types_supported", base::Json::array({"code"})},
          {"grant_types_supported", base::Json::array({"authorization_code", "refresh_token"})},
          {"code_challenge_methods_supported", base::Json::array({"S256"})},
          {"token_endpoint_auth_methods_supported", base::Json::array({"none"})}};
}

}  // namespace tessel::standins
