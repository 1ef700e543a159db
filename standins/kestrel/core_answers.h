#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tessel::standins {

// One HTTP answer of the stand-in Core, before any knob bends it.
struct HttpAnswer {
  int status = 200;
  std::string body;
  // Empty for an answer without a body.
  std::string contentType = "application/json";

  bool operator==(const HttpAnswer&) const = default;
};

// True when `authorization` is exactly "Bearer " + `accessKey` and the key is not empty.
bool isAuthorized(std::optional<std::string_view> authorization, std::string_view accessKey);

// GET /healthz: {"ok":true,"version":<version>}, with the "health" knob's "ok", "version" (null
// drops the member) and "body" (raw text instead of JSON) applied.
HttpAnswer healthAnswer(std::string_view version, const base::Json& knobs);

// An authorized POST on /mcp with `body`: a notification (no "id") is accepted with 202 and no
// body; tools/call of exec_command gets the canned structured content (the command is never
// run); initialize and tools/list get small results; other methods a JSON-RPC error; a body
// that is no JSON object 400.
HttpAnswer mcpAnswer(std::string_view body, std::string_view version, const base::Json& knobs);

// The JSON-RPC answer with id `id` to tools/call of exec_command: result.structuredContent
// {"command_ok":true,"exit_code":0,"timed_out":false,"stdout":"true\n","stderr":""} with the
// "exec_command" knob's members laid over it, its stdout as text content and isError false (or
// the knob's "is_error"); the knob's "error" object answers with that error instead.
base::Json execCommandAnswer(const base::Json& id, const base::Json& knobs);

// GET /internal/runtime/status of an authorized caller: {"update_locked": .., "active_work":
// ..}; the update lock is held while the freeze record holds "update_locked": true, work is
// active only when the "runtime_status" knob says so (both can be forced by that knob).
HttpAnswer runtimeStatusAnswer(bool freezeRecordLocked, const base::Json& knobs);

// The OAuth 2.0 Protected Resource Metadata of the endpoint `origin` + "/mcp".
base::Json protectedResourceMetadata(std::string_view origin);

// The OAuth 2.0 Authorization Server Metadata of `origin`.
base::Json authorizationServerMetadata(std::string_view origin);

}  // namespace tessel::standins
