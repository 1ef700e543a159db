#pragma once

#include <iosfwd>
#include <string>

namespace tessel::services {

// The registration words an update restore reports for each agent, copied by the update client
// into its hand-off record.
inline constexpr const char* kRegistrationEnabled = "enabled";
inline constexpr const char* kRegistrationRequiresApproval = "requires_approval";
inline constexpr const char* kRegistrationDisabled = "disabled";
// Only for the Tunnel: restoring its registration failed.
inline constexpr const char* kRegistrationUnavailable = "unavailable";

// How the Core and Tunnel registrations ended after an update restore.
struct DesktopUpdateRegistrationState {
  // "enabled", "requires_approval" or "disabled".
  std::string core;
  // The same words, or "unavailable".
  std::string tunnel;

  bool operator==(const DesktopUpdateRegistrationState&) const = default;
};

// A readable form for test output.
void PrintTo(const DesktopUpdateRegistrationState& state, std::ostream* out);

}  // namespace tessel::services
