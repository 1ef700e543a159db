/*
 * Turns journals, results and pending notices into JSON text and back. For writing, a function per
 * record builds an ordered object and dumpSafely renders it. For reading, a decode function binds
 * each known key to a field through a small closure, and readObject walks the document and calls
 * the closure for each key it knows. The closures hold references to the fields, so the record
 * must outlive the decoding call. Parse errors and wrong types leave as base::Error, so a
 * half-filled record is never returned.
 */
#include "internal/updateengine/json_encoding.h"

#include <cstdint>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"

namespace tessel::updateengine {
namespace {

// Keeps keys in the order written, and in document order when read.
using Json = nlohmann::ordered_json;

// By default an empty value is still written as "", so the key is present; with omitEmpty the key
// is left out.
void putText(Json& object, const char* key, const std::string& value, bool omitEmpty = false) {
  if (!omitEmpty || !value.empty()) object[key] = value;
}

// A false flag is left out altogether. On reading, a missing key leaves the field at its initial
// value.
void putFlag(Json& object, const char* key, bool value) {
  if (value) object[key] = true;
}

void putList(Json& object, const char* key, const std::vector<std::string>& values) {
  if (!values.empty()) object[key] = values;
}

Json failureObject(const Failure& failure) {
  Json object = Json::object();
  object["code"] = failure.code;
  object["message"] = failure.message;
  object["at"] = formatTimestamp(failure.at);
  return object;
}

// The keys here must match those in macOSReader. A field added on one side only is lost when a
// journal is read and written again, because unknown keys are skipped without an error.
Json macOSObject(const MacOSPlan& plan) {
  Json object = Json::object();
  putText(object, "source_arbiter_path", plan.sourceArbiterPath, true);
  putText(object, "target_app_path", plan.targetAppPath);
  putText(object, "trial_app_path", plan.trialAppPath);
  putText(object, "handoff_path", plan.handoffPath, true);
  putText(object, "result_path", plan.resultPath, true);
  putText(object, "service_state_path", plan.serviceStatePath, true);
  putText(object, "health_url", plan.healthURL, true);
  putFlag(object, "app_was_running", plan.appWasRunning);
  putFlag(object, "core_was_enabled", plan.coreWasEnabled);
  putFlag(object, "tunnel_enabled", plan.tunnelEnabled);
  putFlag(object, "bootstrap_migration", plan.bootstrapMigration);
  putText(object, "product_namespace", plan.productNamespace, true);
  putText(object, "source_commit", plan.sourceCommit, true);
  putText(object, "target_commit", plan.targetCommit, true);
  putText(object, "source_runtime_version", plan.sourceRuntimeVersion, true);
  putText(object, "target_runtime_version", plan.targetRuntimeVersion, true);
  putText(object, "source_arbiter_sha256", plan.sourceArbiterSHA256, true);
  return object;
}

// Paired with windowsReader in the same way: a key has to be spelled alike in both, and in lower
// case in the reader.
Json windowsObject(const WindowsPlan& plan) {
  Json object = Json::object();
  putText(object, "install_root", plan.installRoot);
  putText(object, "source_generation", plan.sourceGeneration);
  putText(object, "target_generation", plan.targetGeneration);
  putList(object, "health_urls", plan.healthURLs);
  putText(object, "task_name", plan.taskName, true);
  putText(object, "privilege_mode", plan.privilegeMode, true);
  putFlag(object, "core_was_running", plan.coreWasRunning);
  putFlag(object, "tray_was_running", plan.trayWasRunning);
  putFlag(object, "tunnel_was_running", plan.tunnelWasRunning);
  putFlag(object, "progress_ui_handoff", plan.progressUIHandoff);
  putFlag(object, "bootstrap_migration", plan.bootstrapMigration);
  return object;
}

// The order of these calls is the order of the keys in the text. The completion time, the failure
// and the two platform plans appear only when they are set, so their absence survives a round
// trip.
Json transactionObject(const Transaction& journal) {
  Json object = Json::object();
  object["schema_version"] = journal.schemaVersion;
  putText(object, "transaction_id", journal.transactionID);
  putText(object, "platform", journal.platform);
  putText(object, "source_version", journal.sourceVersion);
  putText(object, "target_version", journal.targetVersion);
  putText(object, "active_version", journal.activeVersion, true);
  putText(object, "fallback_version", journal.fallbackVersion, true);
  putText(object, "state", journal.state);
  putText(object, "phase", journal.phase);
  object["started_at"] = formatTimestamp(journal.startedAt);
  object["updated_at"] = formatTimestamp(journal.updatedAt);
  if (journal.completedAt) object["completed_at"] = formatTimestamp(*journal.completedAt);
  if (journal.failure) object["failure"] = failureObject(*journal.failure);
  putList(object, "warnings", journal.warnings);
  if (journal.windows) object["windows"] = windowsObject(*journal.windows);
  if (journal.macOS) object["macos"] = macOSObject(*journal.macOS);
  return object;
}

// Differs from the journal in that completed_at is always written, and there is no phase, start
// time or plan.
Json resultObject(const Result& result) {
  Json object = Json::object();
  object["schema_version"] = result.schemaVersion;
  putText(object, "transaction_id", result.transactionID);
  putText(object, "platform", result.platform);
  putText(object, "source_version", result.sourceVersion);
  putText(object, "target_version", result.targetVersion);
  putText(object, "active_version", result.activeVersion, true);
  putText(object, "fallback_version", result.fallbackVersion, true);
  putText(object, "state", result.state);
  object["completed_at"] = formatTimestamp(result.completedAt);
  if (result.failure) object["failure"] = failureObject(*result.failure);
  putList(object, "warnings", result.warnings);
  return object;
}

Json pendingObject(const PendingResult& notice) {
  Json object = Json::object();
  object["schema_version"] = notice.schemaVersion;
  putText(object, "transaction_id", notice.transactionID, true);
  // Written directly rather than through putFlag, so a failed update shows an explicit false.
  object["ok"] = notice.ok;
  putText(object, "current_version", notice.currentVersion);
  putText(object, "target_version", notice.targetVersion);
  putText(object, "message", notice.message);
  return object;
}

// The dump with < > & and the two line separators escaped, so the text is safe inside HTML and
// JavaScript as well; invalid UTF-8 becomes U+FFFD.
std::string dumpSafely(const Json& object, int indent) {
  // Text outside ASCII stays as UTF-8 bytes. A negative indent gives the whole document on one
  // line, 2 gives the indented form.
  std::string dumped = object.dump(indent, ' ', false, Json::error_handler_t::replace);
  std::string text;
  text.reserve(dumped.size());
  for (std::size_t at = 0; at < dumped.size(); ++at) {
    char c = dumped[at];
    if (c == '<') {
      text += "\\u003c";
    } else if (c == '>') {
      text += "\\u003e";
    } else if (c == '&') {
      text += "\\u0026";
    } else if (dumped.compare(at, 3, "\xE2\x80\xA8") == 0 || dumped.compare(at, 3, "\xE2\x80\xA9") == 0) {
      text += dumped[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the other two bytes of the separator; the loop's own step passes the first.
      at += 2;
    } else {
      text += c;
    }
  }
  return text + "\n";
}

// Takes a member's value into the record; one per known key, by lower-case key name. A null
// leaves a plain field as it was and makes an optional one absent.
using Reader = std::function<void(const std::string& key, const Json& value)>;
using Readers = std::map<std::string, Reader>;

// Names the JSON type found, the type wanted and the key as spelled in the document. A number
// given for a text field yields "cannot decode number into string field" and then the key.
base::Error wrongType(const std::string& key, const char* wanted, const Json& value) {
  return base::Error("cannot decode " + std::string(value.type_name()) + " into " + wanted +
                     " field " + base::quoted(key));
}

// The closure keeps a reference, not a copy, so it may be called only while the field exists. The
// same holds for the other reader makers below.
Reader text(std::string& field) {
  return [&field](const std::string& key, const Json& value) {
    if (value.is_null()) return;
    if (!value.is_string()) throw wrongType(key, "string", value);
    field = value.get<std::string>();
  };
}

Reader flag(bool& field) {
  return [&field](const std::string& key, const Json& value) {
    if (value.is_null()) return;
    if (!value.is_boolean()) throw wrongType(key, "boolean", value);
    field = value.get<bool>();
  };
}

Reader integer(std::int64_t& field) {
  return [&field](const std::string& key, const Json& value) {
    if (value.is_null()) return;
    // The parser keeps non-negative integers as unsigned, so a value above INT64_MAX would not fit
    // the signed field. 9223372036854775807 is accepted and 9223372036854775808 is refused; a
    // number with a fraction part, even 1.0, is refused as well.
    if (!value.is_number_integer() ||
        (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
      throw wrongType(key, "integer", value);
    }
    field = value.get<std::int64_t>();
  };
}

Reader stamp(Timestamp& field) {
  return [&field](const std::string& key, const Json& value) {
    if (value.is_null()) return;
    if (!value.is_string()) throw wrongType(key, "timestamp", value);
    field = parseTimestamp(value.get<std::string>());
  };
}

Reader list(std::vector<std::string>& field) {
  return [&field](const std::string& key, const Json& value) {
    if (value.is_null()) return;
    if (!value.is_array()) throw wrongType(key, "list", value);
    // Items are gathered aside first, so the field changes only when every item is a string. The
    // new list replaces the old one instead of extending it, and a null item is an error although
    // a null list is not.
    std::vector<std::string> items;
    for (const Json& item : value) {
      if (!item.is_string()) throw wrongType(key, "string list", item);
      items.push_back(item.get<std::string>());
    }
    field = std::move(items);
  };
}

void readObject(const Json& object, const Readers& readers, const char* what) {
  if (!object.is_object()) {
    throw base::Error("cannot decode " + std::string(object.type_name()) + " as " + what);
  }
  // Keys match without regard to ASCII case, so the reader's keys must be in lower case or they
  // are never found. Two spellings of one key both reach the same reader in document order:
  // {"State":"a","state":"b"} ends with "b". Unknown keys are ignored.
  for (const auto& [key, value] : object.items()) {
    auto reader = readers.find(base::asciiLowercased(key));
    if (reader != readers.end()) reader->second(key, value);
  }
}

Reader optionalTimestamp(std::optional<Timestamp>& field) {
  return [&field](const std::string& key, const Json& value) {
    // Null has to be handled before stamp is called, since stamp would leave the timestamp
    // untouched and the field would then be set to it.
    if (value.is_null()) return field.reset();
    Timestamp timestamp;
    stamp(timestamp)(key, value);
    field = timestamp;
  };
}

Reader failureReader(std::optional<Failure>& field) {
  return [&field](const std::string&, const Json& value) {
    if (value.is_null()) return field.reset();
    // Starts from what the field already holds, so a second spelling of the key in the same
    // document adds to the first object instead of replacing it. The field is assigned only after
    // the whole object has been read.
    Failure failure = field.value_or(Failure{});
    readObject(value,
               {{"code", text(failure.code)}, {"message", text(failure.message)}, {"at", stamp(failure.at)}},
               "failure");
    field = failure;
  };
}

Reader macOSReader(std::optional<MacOSPlan>& field) {
  return [&field](const std::string&, const Json& value) {
    if (value.is_null()) return field.reset();
    // The readers below refer to this local copy and are used up inside readObject, before the
    // copy is stored in the field. A type error in the middle therefore leaves the field as it
    // was.
    MacOSPlan p = field.value_or(MacOSPlan{});
    readObject(value,
               {{"source_arbiter_path", text(p.sourceArbiterPath)},
                {"target_app_path", text(p.targetAppPath)},
                {"trial_app_path", text(p.trialAppPath)},
                {"handoff_path", text(p.handoffPath)},
                {"result_path", text(p.resultPath)},
                {"service_state_path", text(p.serviceStatePath)},
                {"health_url", text(p.healthURL)},
                {"app_was_running", flag(p.appWasRunning)},
                {"core_was_enabled", flag(p.coreWasEnabled)},
                {"tunnel_enabled", flag(p.tunnelEnabled)},
                {"bootstrap_migration", flag(p.bootstrapMigration)},
                {"product_namespace", text(p.productNamespace)},
                {"source_commit", text(p.sourceCommit)},
                {"target_commit", text(p.targetCommit)},
                {"source_runtime_version", text(p.sourceRuntimeVersion)},
                {"target_runtime_version", text(p.targetRuntimeVersion)},
                {"source_arbiter_sha256", text(p.sourceArbiterSHA256)}},
               "macOS plan");
    field = p;
  };
}

Reader windowsReader(std::optional<WindowsPlan>& field) {
  return [&field](const std::string&, const Json& value) {
    if (value.is_null()) return field.reset();
    // As with the macOS plan, keys missing from the object keep the values of this copy, which are
    // the plan's initial ones unless the field was already set.
    WindowsPlan p = field.value_or(WindowsPlan{});
    readObject(value,
               {{"install_root", text(p.installRoot)},
                {"source_generation", text(p.sourceGeneration)},
                {"target_generation", text(p.targetGeneration)},
                {"health_urls", list(p.healthURLs)},
                {"task_name", text(p.taskName)},
                {"privilege_mode", text(p.privilegeMode)},
                {"core_was_running", flag(p.coreWasRunning)},
                {"tray_was_running", flag(p.trayWasRunning)},
                {"tunnel_was_running", flag(p.tunnelWasRunning)},
                {"progress_ui_handoff", flag(p.progressUIHandoff)},
                {"bootstrap_migration", flag(p.bootstrapMigration)}},
               "windows plan");
    field = p;
  };
}

// The whole text must be one JSON value: an empty text or anything but blanks after the value is
// an error. The parser's exception is turned into a base::Error with the same message.
Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& error) {
    throw base::Error(error.what());
  }
}

// Decodes a document into `record` through `readers`; a JSON null leaves it zero.
void decodeDocument(std::string_view json, const Readers& readers, const char* what) {
  Json document = parse(json);
  if (!document.is_null()) readObject(document, readers, what);
}

}  // namespace

// The stored forms are indented by two spaces, and each ends with a line break.
std::string encode(const Transaction& journal) { return dumpSafely(transactionObject(journal), 2); }
std::string encode(const Result& result) { return dumpSafely(resultObject(result), 2); }
std::string encode(const PendingResult& notice) { return dumpSafely(pendingObject(notice), 2); }
// Line breaks inside strings are escaped by the dump, so the only real one is at the end and a
// reader can take the result as a single line.
std::string encodeLine(const Result& result) { return dumpSafely(resultObject(result), -1); }

// No key is required and no value is judged here: a missing key leaves the field at its initial
// value, and the schema version, state and phase are taken as they stand. Checking them is up to
// the caller.
Transaction decodeTransaction(std::string_view json) {
  Transaction t;
  decodeDocument(json,
                 {{"schema_version", integer(t.schemaVersion)},
                  {"transaction_id", text(t.transactionID)},
                  {"platform", text(t.platform)},
                  {"source_version", text(t.sourceVersion)},
                  {"target_version", text(t.targetVersion)},
                  {"active_version", text(t.activeVersion)},
                  {"fallback_version", text(t.fallbackVersion)},
                  {"state", text(t.state)},
                  {"phase", text(t.phase)},
                  {"started_at", stamp(t.startedAt)},
                  {"updated_at", stamp(t.updatedAt)},
                  {"completed_at", optionalTimestamp(t.completedAt)},
                  {"failure", failureReader(t.failure)},
                  {"warnings", list(t.warnings)},
                  {"windows", windowsReader(t.windows)},
                  {"macos", macOSReader(t.macOS)}},
                 "update transaction");
  return t;
}

// Accepts the same spellings and nulls as the journal. A journal's text would decode here too,
// with phase, start time and plans skipped as unknown keys.
Result decodeResult(std::string_view json) {
  Result r;
  decodeDocument(json,
                 {{"schema_version", integer(r.schemaVersion)},
                  {"transaction_id", text(r.transactionID)},
                  {"platform", text(r.platform)},
                  {"source_version", text(r.sourceVersion)},
                  {"target_version", text(r.targetVersion)},
                  {"active_version", text(r.activeVersion)},
                  {"fallback_version", text(r.fallbackVersion)},
                  {"state", text(r.state)},
                  {"completed_at", stamp(r.completedAt)},
                  {"failure", failureReader(r.failure)},
                  {"warnings", list(r.warnings)}},
                 "update result");
  return r;
}

// The transaction identifier is left out on writing when empty, so a notice without that key is
// normal and leaves the field at its initial value.
PendingResult decodePendingResult(std::string_view json) {
  PendingResult n;
  decodeDocument(json,
                 {{"schema_version", integer(n.schemaVersion)},
                  {"transaction_id", text(n.transactionID)},
                  {"ok", flag(n.ok)},
                  {"current_version", text(n.currentVersion)},
                  {"target_version", text(n.targetVersion)},
                  {"message", text(n.message)}},
                 "pending update result");
  return n;
}

}  // namespace tessel::updateengine
