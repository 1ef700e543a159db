#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::app {

// The freeze record update-services.json: the service state before a freeze, and the lock.
struct DesktopUpdateServiceState {
  std::int64_t schemaVersion = 1;
  bool coreEnabled = false;
  bool tunnelEnabled = false;
  std::optional<std::string> productNamespace;
  std::optional<std::string> sourceCommit;
  std::optional<bool> updateLocked;
  std::optional<std::int64_t> oldCorePID;
  std::optional<std::int64_t> oldTunnelPID;

  bool operator==(const DesktopUpdateServiceState&) const = default;
};

// The record from its JSON text; schema_version, core_enabled and tunnel_enabled are required.
// Throws base::JsonError or std::invalid_argument.
DesktopUpdateServiceState decodeUpdateServiceState(std::string_view json);
// The record as JSON text; optional members that are none are left out.
std::string encodeUpdateServiceState(const DesktopUpdateServiceState& state);

// The bytes of the freeze record at `file` before a freeze, through the owner-only read; none
// when there is no record. Throws the read's error.
std::optional<std::string> savedFreezeRecord(const std::filesystem::path& file);
// Ends a freeze: writes `before` back owner-only, or removes the record when there was none.
// Failures are dropped: the caller's own outcome is the one to report.
void restoreFreezeRecord(const std::filesystem::path& file, const std::optional<std::string>& before);

}  // namespace tessel::app
