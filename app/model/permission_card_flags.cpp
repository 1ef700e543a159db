/*
 * Keeps the card's flags in memory as a copy of the user defaults. The constructor fills the copy
 * once; after that, reads come from memory, and a change goes to memory, then to the defaults,
 * then to the subscribers. Two switches tie a flag to its struct member and to its key, and both
 * loading and writing go through them.
 */
#include "app/model/permission_card_flags.h"

#include <array>
#include <utility>

namespace tessel::app {
namespace {

// The constructor loads just the flags listed here; one left out would start as false whatever the
// defaults hold.
constexpr std::array kAllFlags = {
    PermissionCardFlag::guideDismissed, PermissionCardFlag::guideVisible,
    PermissionCardFlag::automationExpanded, PermissionCardFlag::fileChecksExpanded};

// Where a flag lives in the values.
bool PermissionCardFlagValues::*memberOf(PermissionCardFlag flag) {
  using Values = PermissionCardFlagValues;
  switch (flag) {
    case PermissionCardFlag::guideDismissed: return &Values::isPermissionGuideDismissed;
    case PermissionCardFlag::guideVisible: return &Values::isPermissionGuideVisible;
    case PermissionCardFlag::automationExpanded: return &Values::isAutomationExpanded;
    case PermissionCardFlag::fileChecksExpanded: return &Values::isFileChecksExpanded;
  }
  return &Values::isPermissionGuideDismissed;
}

}  // namespace

// The strings name values already stored for users, so changing one would lose the saved setting
// and read as absent.
const char* userDefaultsKey(PermissionCardFlag flag) {
  switch (flag) {
    case PermissionCardFlag::guideDismissed: return "app.tessel.permissionsGuideDismissed";
    case PermissionCardFlag::guideVisible: return "app.tessel.permissionsGuideVisible";
    case PermissionCardFlag::automationExpanded: return "app.tessel.permissionsAutomationExpanded";
    case PermissionCardFlag::fileChecksExpanded: return "app.tessel.permissionsFileChecksExpanded";
  }
  return "";
}

void PrintTo(PermissionCardFlag flag, std::ostream* out) { *out << userDefaultsKey(flag); }

PermissionCardFlags::PermissionCardFlags(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
  for (PermissionCardFlag flag : kAllFlags) {
    values_.*memberOf(flag) = defaults_->boolValue(userDefaultsKey(flag)).value_or(false);
  }
}

bool PermissionCardFlags::value(PermissionCardFlag flag) const { return values_.*memberOf(flag); }

void PermissionCardFlags::set(PermissionCardFlag flag, bool value) {
  bool& current = values_.*memberOf(flag);
  if (current == value) return;
  current = value;
  defaults_->setValue(userDefaultsKey(flag), base::Json(value));
  // Subscribers run last, so a callback that calls value() already gets the new one.
  observers_.notify(flag);
}

Subscription PermissionCardFlags::subscribe(std::function<void(PermissionCardFlag)> callback) {
  return observers_.subscribe(std::move(callback));
}

}  // namespace tessel::app
