#pragma once

#include <array>
#include <map>
#include <ostream>

namespace tessel::app {

// The macOS privacy permissions the app process itself may hold.
enum class DesktopPermissionKind {
  accessibility = 0,
  screenRecording = 1,
  systemEventsAutomation = 2,
  finderAutomation = 3,
};

// Every kind, in case order.
inline constexpr std::array<DesktopPermissionKind, 4> allDesktopPermissionKinds = {
    DesktopPermissionKind::accessibility, DesktopPermissionKind::screenRecording,
    DesktopPermissionKind::systemEventsAutomation, DesktopPermissionKind::finderAutomation};

// What the system answers for one permission without asking the user.
enum class DesktopPermissionState { granted, notGranted, notDetermined, unavailable };

// One reading of all four permissions: `states` holds every kind.
struct DesktopPermissionSnapshot {
  std::map<DesktopPermissionKind, DesktopPermissionState> states;

  bool operator==(const DesktopPermissionSnapshot&) const = default;
};

// The case name, for logs and test output.
const char* rawValue(DesktopPermissionKind kind);
const char* rawValue(DesktopPermissionState state);
void PrintTo(DesktopPermissionKind kind, std::ostream* out);
void PrintTo(DesktopPermissionState state, std::ostream* out);

}  // namespace tessel::app
