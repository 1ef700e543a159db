/*
 * Converts the freeze and hand-off records between their structs and JSON, and saves them as
 * private files. Decoding goes through two helpers, one for members that must exist and one for
 * those that may be missing; encoding mirrors this by leaving unset members out. Both writers
 * encode first and then share one file routine, which differs between them only in the error
 * texts.
 */
#include "update/update_state_files.h"

#include <sys/stat.h>

#include <stdexcept>
#include <system_error>

#include "base/json.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "update/messages.h"

namespace tessel::update {
namespace {

// Unwraps a value or throws with the key in the message, so a failed decode tells which member was
// at fault.
template <class T>
T required(const std::optional<T>& value, std::string_view key) {
  if (!value) throw std::invalid_argument("update record lacks " + std::string(key));
  return *value;
}

// An optional member must be absent, null or of its type.
template <class T>
std::optional<T> optionalMember(const base::Json& object, std::string_view key,
                                std::optional<T> (*read)(const base::Json&, std::string_view)) {
  // The key is looked up before the typed read, because an empty result from the reader alone
  // could not tell a missing member from one of the wrong type. For example, a null
  // "source_commit" gives no value, while the number 5 there makes the reader return nothing and
  // required throw.
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return std::nullopt;
  return required(read(object, key), key);
}

base::Json parsedObject(std::string_view json) {
  base::Json object = base::parseJson(json);
  // Valid JSON such as a list or a bare number parses well, so the object check is separate from
  // the parser's own errors.
  if (!object.is_object()) throw std::invalid_argument("update record is no JSON object");
  return object;
}

// Skips unset values rather than writing null. A set value is written even when it is false or 0,
// so an update_locked of false stays distinct from an absent one.
template <class T>
void setIfPresent(base::Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// The two texts of one record's writer.
struct WriteTexts {
  // The members are filled by position in the writers below: the create text first, the save text
  // second. Swapping them would compile and show the wrong message.
  std::string_view unableToCreate;
  std::string_view unableToSave;
};

void writePrivateRecord(const std::string& bytes, const std::filesystem::path& file,
                        WriteTexts texts) {
  // The folder must exist before the temporary file can be made beside the target. Its mode is set
  // on each write, so a folder that already existed with wider permissions is narrowed too. Errors
  // from these two calls lie outside the try block and reach the caller as filesystem errors.
  const std::filesystem::path folder = file.parent_path();
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  try {
    platform::writeFileAtomically(file, bytes, platform::AtomicWriteOptions{.mode = 0600});
  } catch (const platform::AtomicWriteError& error) {
    // Only these two steps have a translated text. The save text also takes the system's own
    // message for the error code as its argument, while the create text takes none.
    if (error.step == platform::AtomicWriteStep::createTemporary) {
      throw config::ValidationError(config::L10n::text(texts.unableToCreate));
    }
    if (error.step == platform::AtomicWriteStep::replaceTarget) {
      throw config::ValidationError(config::formatMessage(
          config::L10n::text(texts.unableToSave), {error.code().message()}));
    }
    // Rethrows the caught error itself, so the step and code stay available to the caller.
    throw;
  }
}

}  // namespace

// Members are read in order and the first bad one throws, so no half-filled state is returned.
DesktopUpdateServiceState decodeUpdateServiceState(std::string_view json) {
  const base::Json object = parsedObject(json);
  DesktopUpdateServiceState state;
  state.schemaVersion = required(base::int64Member(object, "schema_version"), "schema_version");
  state.coreEnabled = required(base::boolMember(object, "core_enabled"), "core_enabled");
  state.tunnelEnabled = required(base::boolMember(object, "tunnel_enabled"), "tunnel_enabled");
  state.productNamespace = optionalMember(object, "product_namespace", base::stringMember);
  state.sourceCommit = optionalMember(object, "source_commit", base::stringMember);
  state.updateLocked = optionalMember(object, "update_locked", base::boolMember);
  state.oldCorePID = optionalMember(object, "old_core_pid", base::int64Member);
  state.oldTunnelPID = optionalMember(object, "old_tunnel_pid", base::int64Member);
  return state;
}

// Only the schema version and target version are demanded; a hand-off without a transaction id
// still decodes, so a caller that needs the id must test for it.
DesktopUpdateHandoff decodeUpdateHandoff(std::string_view json) {
  const base::Json object = parsedObject(json);
  DesktopUpdateHandoff handoff;
  handoff.schemaVersion = required(base::int64Member(object, "schema_version"), "schema_version");
  handoff.transactionID = optionalMember(object, "transaction_id", base::stringMember);
  handoff.targetVersion = required(base::stringMember(object, "target_version"), "target_version");
  handoff.coreRegistration = optionalMember(object, "core_registration", base::stringMember);
  handoff.tunnelRegistration = optionalMember(object, "tunnel_registration", base::stringMember);
  handoff.productNamespace = optionalMember(object, "product_namespace", base::stringMember);
  handoff.sourceCommit = optionalMember(object, "source_commit", base::stringMember);
  handoff.corePID = optionalMember(object, "core_pid", base::int64Member);
  handoff.tunnelPID = optionalMember(object, "tunnel_pid", base::int64Member);
  return handoff;
}

// The keys must stay the same as in decodeUpdateServiceState, since an optional member under a
// changed name would be read back as absent without an error.
std::string encodeUpdateServiceState(const DesktopUpdateServiceState& state) {
  base::Json object = {{"schema_version", state.schemaVersion},
                       {"core_enabled", state.coreEnabled},
                       {"tunnel_enabled", state.tunnelEnabled}};
  setIfPresent(object, "product_namespace", state.productNamespace);
  setIfPresent(object, "source_commit", state.sourceCommit);
  setIfPresent(object, "update_locked", state.updateLocked);
  setIfPresent(object, "old_core_pid", state.oldCorePID);
  setIfPresent(object, "old_tunnel_pid", state.oldTunnelPID);
  return base::writeJson(object) + "\n";
}

// The same pairing of keys holds with decodeUpdateHandoff.
std::string encodeUpdateHandoff(const DesktopUpdateHandoff& handoff) {
  base::Json object = {{"schema_version", handoff.schemaVersion},
                       {"target_version", handoff.targetVersion}};
  setIfPresent(object, "transaction_id", handoff.transactionID);
  setIfPresent(object, "core_registration", handoff.coreRegistration);
  setIfPresent(object, "tunnel_registration", handoff.tunnelRegistration);
  setIfPresent(object, "product_namespace", handoff.productNamespace);
  setIfPresent(object, "source_commit", handoff.sourceCommit);
  setIfPresent(object, "core_pid", handoff.corePID);
  setIfPresent(object, "tunnel_pid", handoff.tunnelPID);
  return base::writeJson(object) + "\n";
}

// The record is encoded before the file routine starts, so a failure to encode leaves folder and
// file untouched.
void writeUpdateServiceState(const DesktopUpdateServiceState& state,
                             const std::filesystem::path& file) {
  writePrivateRecord(encodeUpdateServiceState(state), file,
                     {kUnableToCreateUpdateServiceState, kUnableToSaveUpdateServiceState});
}

void writeUpdateHandoff(const DesktopUpdateHandoff& handoff, const std::filesystem::path& file) {
  writePrivateRecord(encodeUpdateHandoff(handoff), file,
                     {kUnableToCreateUpdateHandoff, kUnableToSaveUpdateHandoff});
}

}  // namespace tessel::update
