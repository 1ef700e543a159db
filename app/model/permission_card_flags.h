#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "app/model/observers.h"
#include "platform/user_defaults.h"

namespace tessel::app {

// The four window-only flags of the permissions card, stored as Booleans in the user defaults.
enum class PermissionCardFlag {
  // The guided setup was finished or put off.
  guideDismissed,
  // The user asked to see the guided setup again.
  guideVisible,
  // The automation details are open.
  automationExpanded,
  // The file access checks are open.
  fileChecksExpanded,
};

// The four flags at one moment.
struct PermissionCardFlagValues {
  bool isPermissionGuideDismissed = false;
  bool isPermissionGuideVisible = false;
  bool isAutomationExpanded = false;
  bool isFileChecksExpanded = false;

  bool operator==(const PermissionCardFlagValues&) const = default;
};

// The flags every permissions card of the app shares (the Overview's and the Permissions
// page's), so that both show the same and the flags outlive the app. Read from the defaults once
// (an absent or non-Boolean value is false); each change is written at once and told to the
// subscribers; setting a flag to its current value does nothing. Main thread only.
class PermissionCardFlags {
 public:
  explicit PermissionCardFlags(std::shared_ptr<platform::UserDefaults> defaults);
  PermissionCardFlags(const PermissionCardFlags&) = delete;
  PermissionCardFlags& operator=(const PermissionCardFlags&) = delete;

  const PermissionCardFlagValues& values() const { return values_; }
  bool value(PermissionCardFlag flag) const;
  void set(PermissionCardFlag flag, bool value);

  // Calls `callback` after every change, naming the flag, until the Subscription is dropped.
  [[nodiscard]] Subscription subscribe(std::function<void(PermissionCardFlag)> callback);

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  PermissionCardFlagValues values_;
  Observers<PermissionCardFlag> observers_;
};

// The user-defaults key of a flag.
const char* userDefaultsKey(PermissionCardFlag flag);
void PrintTo(PermissionCardFlag flag, std::ostream* out);

}  // namespace tessel::app
