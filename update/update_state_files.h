#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessel::update {

// The freeze record update-services.json: which background services were registered and which
// processes ran before an update froze the Core, and whether the freeze still holds it.
struct DesktopUpdateServiceState {
  std::int64_t schemaVersion = 1;
  bool coreEnabled = false;
  bool tunnelEnabled = false;
  std::optional<std::string> productNamespace;
  std::optional<std::string> sourceCommit;
  // Absent counts as false.
  std::optional<bool> updateLocked;
  std::optional<std::int64_t> oldCorePID;
  std::optional<std::int64_t> oldTunnelPID;

  bool operator==(const DesktopUpdateServiceState&) const = default;
};

// The hand-off record update-handoff.json: the new app's acknowledgement of a transaction, written
// once its first start has restored the service registrations.
struct DesktopUpdateHandoff {
  std::int64_t schemaVersion = 1;
  std::optional<std::string> transactionID;
  std::string targetVersion;
  // "enabled", "requires_approval" or "disabled" (the Tunnel also "unavailable").
  std::optional<std::string> coreRegistration;
  std::optional<std::string> tunnelRegistration;
  std::optional<std::string> productNamespace;
  std::optional<std::string> sourceCommit;
  std::optional<std::int64_t> corePID;
  std::optional<std::int64_t> tunnelPID;

  bool operator==(const DesktopUpdateHandoff&) const = default;
};

// The records from their JSON text. Required: schema_version and core_enabled/tunnel_enabled
// (freeze record) or target_version (hand-off); a member of the wrong JSON type fails, null
// counts as absent, unknown members are ignored; schema_version is not checked. Throws
// base::JsonError or std::invalid_argument.
DesktopUpdateServiceState decodeUpdateServiceState(std::string_view json);
DesktopUpdateHandoff decodeUpdateHandoff(std::string_view json);

// The records as one compact line of JSON and a line feed; absent members are left out.
std::string encodeUpdateServiceState(const DesktopUpdateServiceState& state);
std::string encodeUpdateHandoff(const DesktopUpdateHandoff& handoff);

// Writes the record to `file` owner-only (0600) through a temporary sibling renamed over it,
// flushed before and after the rename; the folder is created when missing and set to 0700.
// Throws config::ValidationError with the record's translated text when the temporary cannot be
// created or renamed, the underlying file error for the other steps; the previous file is then
// left unchanged and no temporary remains.
void writeUpdateServiceState(const DesktopUpdateServiceState& state,
                             const std::filesystem::path& file);
void writeUpdateHandoff(const DesktopUpdateHandoff& handoff, const std::filesystem::path& file);

}  // namespace tessel::update
