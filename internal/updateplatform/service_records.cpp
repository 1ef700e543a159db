/*
 * Turns the JSON text of the two service files into plain structs. Each public decoder builds a
 * RecordReader on the text and copies the members over key by key, inside a lambda run by decoded,
 * so that parse errors and type errors reach the caller wrapped in the same message. Only the
 * shape is checked: a negative pid or an odd schema version decodes without complaint and has to
 * be judged by whoever uses the record.
 */
#include "internal/updateplatform/service_records.h"

#include "base/error.h"
#include "base/json.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateplatform/messages.h"

namespace tessel::updateplatform {
namespace {

// Reads the members of one JSON object: an absent or null member keeps its zero value, one of
// another type throws.
class RecordReader {
 public:
  // The parser throws on malformed text by itself; the check below refuses valid JSON of another
  // kind, such as an array or a bare number.
  explicit RecordReader(std::string_view text) : object_(base::Json::parse(text)) {
    if (!object_.is_object()) throw base::Error("record is not a JSON object");
  }

  void read(const char* key, std::string& value) const {
    if (present(key)) value = typed(key, object_.at(key).is_string()).get<std::string>();
  }
  void read(const char* key, bool& value) const {
    if (present(key)) value = typed(key, object_.at(key).is_boolean()).get<bool>();
  }
  void read(const char* key, std::int64_t& value) const {
    // A fractional number such as 12.5 throws here instead of being truncated.
    if (present(key)) value = typed(key, object_.at(key).is_number_integer()).get<std::int64_t>();
  }

 private:
  bool present(const char* key) const { return object_.contains(key) && !object_.at(key).is_null(); }
  // Callers test present() first, so the lookup cannot miss and a failure here is about the type
  // alone.
  const base::Json& typed(const char* key, bool ok) const {
    if (!ok) throw base::Error(std::string("member ") + key + " has the wrong type");
    return object_.at(key);
  }

  base::Json object_;
};

template <typename Decode>
auto decoded(Decode decode) {
  // Catching std::exception covers the JSON parser's own errors as well as those RecordReader
  // throws.
  try {
    return decode();
  } catch (const std::exception& error) {
    throw updateengine::wrapIn(kInvalidServiceRecord, {}, error);
  }
}

}  // namespace

ServiceFreezeRecord decodeServiceFreezeRecord(std::string_view text) {
  return decoded([&] {
    const RecordReader reader(text);
    ServiceFreezeRecord record;
    reader.read("schema_version", record.schemaVersion);
    reader.read("product_namespace", record.productNamespace);
    reader.read("source_commit", record.sourceCommit);
    reader.read("update_locked", record.updateLocked);
    reader.read("old_core_pid", record.oldCorePID);
    reader.read("old_tunnel_pid", record.oldTunnelPID);
    reader.read("core_enabled", record.coreEnabled);
    reader.read("tunnel_enabled", record.tunnelEnabled);
    return record;
  });
}

MacOSHandoff decodeMacOSHandoff(std::string_view text) {
  return decoded([&] {
    const RecordReader reader(text);
    MacOSHandoff handoff;
    reader.read("schema_version", handoff.schemaVersion);
    reader.read("transaction_id", handoff.transactionID);
    reader.read("target_version", handoff.targetVersion);
    reader.read("core_registration", handoff.coreRegistration);
    reader.read("tunnel_registration", handoff.tunnelRegistration);
    reader.read("product_namespace", handoff.productNamespace);
    reader.read("source_commit", handoff.sourceCommit);
    reader.read("core_pid", handoff.corePID);
    reader.read("tunnel_pid", handoff.tunnelPID);
    return handoff;
  });
}

}  // namespace tessel::updateplatform
