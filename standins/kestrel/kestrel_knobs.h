#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {

// The stand-in Core's knobs: Contents/Resources/standin.json of its own bundle (so a broken
// build is a property of a bundle), with the "kestrel" member of the stand-ins' knobs.json laid
// over it member by member (for tests of a sealed bundle, whose files cannot change). Read afresh
// for every command and every request; a missing or malformed file counts as no knobs.
//
//   "version": text            the version exactly as reported (--version, version --json, /healthz)
//   "verbs": {"<verb>": {...}}  per verb (KestrelCommand::verb): VerbKnob below; the staged
//       update's own members are in staged_update.h
//   "listener": {"mode": "late"|"missing"|"forked", "delay_ms": N}
//   "health", "mcp", "runtime_status", "oauth": HttpKnob below; "health" also takes
//       "ok": bool, "version": text or null (null leaves the member out), "body": raw text;
//       "mcp" also "unauthenticated_status": N (the answer to a request without the right key)
//       and "authorized_redirect": URL (307 with this Location to a request with the right key);
//       "runtime_status" also "active_work" and
//       "update_locked" (bools)
//   "exec_command": members laid over the canned structured content of exec_command
//       (default {"command_ok":true,"exit_code":0,"timed_out":false,"stdout":"true\n",
//       "stderr":""}); "is_error": bool sets result.isError; "error": object answers with
//       that JSON-RPC error instead of a result
//   "orrin_connected": bool    the answer of service status (default false)
//   "component": object        members laid over every cloudflared component answer, e.g.
//       {"ready": false, "state": "broken", "detail": "..."} for a component that is not ready
base::Json readKestrelKnobs(const KestrelContext& context);

// What one verb does instead of its work, or beside it.
struct VerbKnob {
  // Exit with this status: after the normal work, or at once when `standardOutput` is set or
  // the verb is a long-running one or stages or finalizes an update (isUpdateTransactionVerb).
  std::optional<int> exitStatus;
  // Printed on standard output in place of the normal answer ("stdout").
  std::optional<std::string> standardOutput;
  // Printed on standard error before anything else ("stderr").
  std::optional<std::string> standardError;
  // Waited before anything is done ("delay_ms").
  int delayMilliseconds = 0;
  // Long-running verbs only: the process kills itself with SIGKILL after this long
  // ("crash_after_ms").
  std::optional<int> crashAfterMilliseconds;
  // Long-running verbs only: SIGTERM and SIGINT are ignored ("ignore_sigterm"); read when the
  // signal arrives.
  bool ignoreTermination = false;

  bool operator==(const VerbKnob&) const = default;
};

// The knob of `verb` ("verbs" member named so); all defaults when there is none.
VerbKnob verbKnob(const base::Json& knobs, std::string_view verb);

// How one HTTP endpoint answers instead of its normal answer.
struct HttpKnob {
  // The status instead of the normal one ("status"); the body stays as it would be.
  std::optional<int> status;
  // Waited before answering ("delay_ms").
  int delayMilliseconds = 0;
  // Answered with 307 and this Location instead ("redirect").
  std::optional<std::string> redirect;

  bool operator==(const HttpKnob&) const = default;
};

// The knob of `endpoint` ("health", "mcp", "runtime_status" or "oauth"); defaults when none.
HttpKnob httpKnob(const base::Json& knobs, std::string_view endpoint);

// The listener's misbehaviour.
enum class ListenerMode { normal, late, missing, forked };

// The "listener" knob: its mode (late when only "delay_ms" is given) and delay.
struct ListenerKnob {
  ListenerMode mode = ListenerMode::normal;
  int delayMilliseconds = 0;

  bool operator==(const ListenerKnob&) const = default;
};

// The "listener" knob; normal when there is none or its mode is not known.
ListenerKnob listenerKnob(const base::Json& knobs);

}  // namespace tessel::standins
