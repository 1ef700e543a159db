#pragma once

#include <array>
#include <ostream>

namespace tessel::app {

// The permissions the window lists, in the order it lists them.
enum class TesselPermissionKind {
  accessibility,
  screenRecording,
  systemEventsAutomation,
  finderAutomation
};

// Every kind, in case order.
inline constexpr std::array<TesselPermissionKind, 4> allTesselPermissionKinds = {
    TesselPermissionKind::accessibility, TesselPermissionKind::screenRecording,
    TesselPermissionKind::systemEventsAutomation, TesselPermissionKind::finderAutomation};

// What the window shows for a permission. `incomplete` means the app holds accessibility and the
// background service does not, or the other way round; only the state model sets it.
enum class TesselPermissionState { granted, incomplete, notGranted, notDetermined, unavailable };

// One row of the window's permission list, identified by its kind.
struct TesselPermission {
  TesselPermissionKind kind = TesselPermissionKind::accessibility;
  TesselPermissionState state = TesselPermissionState::unavailable;

  bool operator==(const TesselPermission&) const = default;
};

// The process whose accessibility grant the guided setup is working on.
enum class TesselAccessibilitySetupTarget { app, backgroundService };

// The case name, for logs and test output.
const char* rawValue(TesselPermissionKind kind);
const char* rawValue(TesselPermissionState state);
const char* rawValue(TesselAccessibilitySetupTarget target);
void PrintTo(TesselPermissionKind kind, std::ostream* out);
void PrintTo(TesselPermissionState state, std::ostream* out);
void PrintTo(const TesselPermission& permission, std::ostream* out);
void PrintTo(TesselAccessibilitySetupTarget target, std::ostream* out);

}  // namespace tessel::app
