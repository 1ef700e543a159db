#include "app/live/update_service_state.h"

#include <exception>
#include <stdexcept>

#include "app/live/file_presence.h"
#include "base/json.h"
#include "config/private_files.h"
#include "platform/atomic_file.h"

namespace tessel::app {
namespace {

template <class T>
T required(const std::optional<T>& value, const char* key) {
  if (!value) throw std::invalid_argument(std::string("update-services.json lacks ") + key);
  return *value;
}

// An optional member must be absent, null or of its type.
template <class T>
std::optional<T> optionalMember(const base::Json& object, const char* key,
                                std::optional<T> (*read)(const base::Json&, std::string_view)) {
  if (!object.contains(key) || object[key].is_null()) return std::nullopt;
  return required(read(object, key), key);
}

}  // namespace

DesktopUpdateServiceState decodeUpdateServiceState(std::string_view json) {
  base::Json object = base::parseJson(json);
  if (!object.is_object()) throw std::invalid_argument("update-services.json is no object");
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

std::string encodeUpdateServiceState(const DesktopUpdateServiceState& state) {
  base::Json object = {{"schema_version", state.schemaVersion},
                       {"core_enabled", state.coreEnabled},
                       {"tunnel_enabled", state.tunnelEnabled}};
  if (state.productNamespace) object["product_namespace"] = *state.productNamespace;
  if (state.sourceCommit) object["source_commit"] = *state.sourceCommit;
  if (state.updateLocked) object["update_locked"] = *state.updateLocked;
  if (state.oldCorePID) object["old_core_pid"] = *state.oldCorePID;
  if (state.oldTunnelPID) object["old_tunnel_pid"] = *state.oldTunnelPID;
  return base::writeJson(object);
}

std::optional<std::string> savedFreezeRecord(const std::filesystem::path& file) {
  if (!somethingAt(file)) return std::nullopt;
  return config::TesselPrivateFiles::readPrivate(file);
}

void restoreFreezeRecord(const std::filesystem::path& file, const std::optional<std::string>& before) {
  try {
    if (before) {
      platform::writeFileAtomically(file, *before);
    } else {
      std::filesystem::remove(file);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace tessel::app
