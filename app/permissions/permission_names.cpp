/*
 * Gives the permission and file-access enums their text form. The rawValue overloads return string
 * literals, so the pointers stay valid for the whole run and need no freeing. The PrintTo
 * overloads write that text to a stream, in the form GoogleTest looks for when it prints values.
 * Two window enums borrow the names of their counterparts by a cast, which ties their case order
 * together.
 */
#include "app/permissions/desktop_permission.h"
#include "app/permissions/file_access.h"
#include "app/permissions/tessel_permission.h"

namespace tessel::app {

const char* rawValue(DesktopPermissionKind kind) {
  switch (kind) {
    case DesktopPermissionKind::accessibility:
      return "accessibility";
    case DesktopPermissionKind::screenRecording:
      return "screenRecording";
    case DesktopPermissionKind::systemEventsAutomation:
      return "systemEventsAutomation";
    case DesktopPermissionKind::finderAutomation:
      return "finderAutomation";
  }
  // Reached only by a value outside the enum, such as a cast from 7. With no default case,
  // compilers can warn when a new case lacks a name.
  return "?";
}

const char* rawValue(DesktopPermissionState state) {
  switch (state) {
    case DesktopPermissionState::granted:
      return "granted";
    case DesktopPermissionState::notGranted:
      return "notGranted";
    case DesktopPermissionState::notDetermined:
      return "notDetermined";
    case DesktopPermissionState::unavailable:
      return "unavailable";
  }
  return "?";
}

const char* rawValue(TesselPermissionKind kind) {
  // Relies on equal numbering in both enums: finderAutomation is 3 in each. Reordering or
  // inserting a case in just one of them would print wrong names.
  return rawValue(static_cast<DesktopPermissionKind>(kind));
}

// Cannot borrow by cast as the kind does: `incomplete` has no counterpart in
// DesktopPermissionState and shifts the later cases, so notGranted is 2 here and 1 there.
const char* rawValue(TesselPermissionState state) {
  switch (state) {
    case TesselPermissionState::granted:
      return "granted";
    case TesselPermissionState::incomplete:
      return "incomplete";
    case TesselPermissionState::notGranted:
      return "notGranted";
    case TesselPermissionState::notDetermined:
      return "notDetermined";
    case TesselPermissionState::unavailable:
      return "unavailable";
  }
  return "?";
}

const char* rawValue(TesselAccessibilitySetupTarget target) {
  // Two cases only; a third would print as backgroundService until it is handled here.
  return target == TesselAccessibilitySetupTarget::app ? "app" : "backgroundService";
}

const char* rawValue(FileAccessState state) {
  switch (state) {
    case FileAccessState::notChecked:
      return "notChecked";
    case FileAccessState::accessible:
      return "accessible";
    case FileAccessState::denied:
      return "denied";
    case FileAccessState::missing:
      return "missing";
    case FileAccessState::unavailable:
      return "unavailable";
  }
  return "?";
}

const char* rawValue(TesselFileAccessState state) {
  // Same rule as for the kinds: `missing` is 3 in both enums, and the orders must stay equal.
  return rawValue(static_cast<FileAccessState>(state));
}

void PrintTo(DesktopPermissionKind kind, std::ostream* out) { *out << rawValue(kind); }
void PrintTo(DesktopPermissionState state, std::ostream* out) { *out << rawValue(state); }
void PrintTo(TesselPermissionKind kind, std::ostream* out) { *out << rawValue(kind); }
void PrintTo(TesselPermissionState state, std::ostream* out) { *out << rawValue(state); }
void PrintTo(TesselAccessibilitySetupTarget target, std::ostream* out) { *out << rawValue(target); }
void PrintTo(FileAccessState state, std::ostream* out) { *out << rawValue(state); }
void PrintTo(TesselFileAccessState state, std::ostream* out) { *out << rawValue(state); }

// Prints, for example, finderAutomation=granted.
void PrintTo(const TesselPermission& permission, std::ostream* out) {
  *out << rawValue(permission.kind) << '=' << rawValue(permission.state);
}

// A path streams itself in quotes and the title does not, as in {tmp, "/tmp", denied}.
void PrintTo(const FileAccessCheck& check, std::ostream* out) {
  *out << '{' << check.title << ", " << check.url << ", " << rawValue(check.state) << '}';
}

// An absent translation key prints as "-", so a row always shows four parts.
void PrintTo(const TesselFileAccess& access, std::ostream* out) {
  *out << '{' << access.title << ", " << access.url << ", " << rawValue(access.state) << ", "
       << access.localizedTitleKey.value_or("-") << '}';
}

}  // namespace tessel::app
