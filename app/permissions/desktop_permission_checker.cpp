/*
 * Reads the app's privacy permissions and asks for missing ones through the injected
 * PrivacyPlatform. Reading maps platform answers to DesktopPermissionState and keeps nothing, so
 * each snapshot asks afresh. Requests return no result to the caller; a refused screen recording
 * or automation request leads on to openPrivacySettings, which hands an address to the injected
 * opener.
 */
#include "app/permissions/desktop_permission_checker.h"

#include <cstdint>
#include <utility>

#include "app/permissions/privacy_anchors.h"
#include "base/url.h"

namespace tessel::app {
namespace {

constexpr const char* kSettingsScheme = "x-apple.systempreferences";
constexpr const char* kSecurityPane = "com.apple.preference.security";
constexpr const char* kErrorNumberKey = "NSAppleScriptErrorNumber";
// Both scripts fetch a trivial value that nobody reads. Running them matters because it sends the
// target application an Apple event, which is what makes macOS ask for consent.
constexpr std::string_view kSystemEventsScript =
    "tell application \"System Events\" to get name of current user";
constexpr std::string_view kFinderScript =
    "tell application \"Finder\" to get name of startup disk";

DesktopPermissionState grantedOrNot(bool granted) {
  return granted ? DesktopPermissionState::granted : DesktopPermissionState::notGranted;
}

}  // namespace

// The anchor becomes the whole query, so "Privacy_Automation" ends up after the question mark.
// Whether an address can be formed is left to rendered(), and its empty result is passed on.
std::optional<std::string> privacySettingsAddress(std::string_view anchor) {
  base::Url address;
  address.scheme = kSettingsScheme;
  address.path = kSecurityPane;
  address.query = std::string(anchor);
  return address.rendered();
}

DesktopPermissionChecker::DesktopPermissionChecker(
    std::shared_ptr<platform::PrivacyPlatform> privacy, platform::SettingsOpener openSettings)
    : privacy_(std::move(privacy)), openSettings_(std::move(openSettings)) {}

DesktopPermissionSnapshot DesktopPermissionChecker::snapshot() const {
  return DesktopPermissionSnapshot{{
      {DesktopPermissionKind::accessibility, grantedOrNot(privacy_->isAccessibilityTrusted())},
      {DesktopPermissionKind::screenRecording, grantedOrNot(privacy_->preflightScreenCapture())},
      {DesktopPermissionKind::systemEventsAutomation,
       automationState(systemEventsBundleIdentifier)},
      {DesktopPermissionKind::finderAutomation, automationState(finderBundleIdentifier)},
  }};
}

DesktopPermissionState DesktopPermissionChecker::automationState(
    std::string_view bundleIdentifier) const {
  std::optional<int> status = privacy_->automationPermission(bundleIdentifier);
  // No status at all is reported like an unknown code: unavailable, not refused.
  if (!status) return DesktopPermissionState::unavailable;
  switch (*status) {
    case platform::kAutomationGranted:
      return DesktopPermissionState::granted;
    case platform::kAutomationNotPermitted:
      return DesktopPermissionState::notGranted;
    // Neither code is a refusal: consent is still to be asked for, or the target is not running
    // and the question stays open.
    case platform::kAutomationRequiresConsent:
    case platform::kAutomationTargetNotRunning:
      return DesktopPermissionState::notDetermined;
    default:
      return DesktopPermissionState::unavailable;
  }
}

void DesktopPermissionChecker::request(DesktopPermissionKind kind) {
  switch (kind) {
    case DesktopPermissionKind::accessibility:
      // The system shows its own prompt; the answer is read by a later snapshot.
      privacy_->promptForAccessibility();
      return;
    case DesktopPermissionKind::screenRecording:
      // A false result opens the pane at once, so the user can grant the permission by hand.
      if (!privacy_->requestScreenCapture()) openPrivacySettings(privacyScreenCaptureAnchor);
      return;
    case DesktopPermissionKind::systemEventsAutomation:
      requestAutomationOf(kSystemEventsScript);
      return;
    case DesktopPermissionKind::finderAutomation:
      requestAutomationOf(kFinderScript);
      return;
  }
}

// Only a refusal sends the user to the pane: consent given or a prompt shown needs nothing more.
void DesktopPermissionChecker::requestAutomationOf(std::string_view source) {
  // An empty optional equals no number, so success and errors without a usable number open
  // nothing.
  if (requestAutomation(source) == platform::kAutomationNotPermitted) {
    openPrivacySettings(privacyAutomationAnchor);
  }
}

// The script's own result is not available here; only the error dictionary is examined. An empty
// return therefore covers success, an error that is no object, and a missing, non-numeric or
// out-of-range number.
std::optional<std::int32_t> DesktopPermissionChecker::requestAutomation(std::string_view source) {
  std::optional<base::Json> error = privacy_->runAppleScript(source);
  if (!error || !error->is_object()) return std::nullopt;
  auto number = error->find(kErrorNumberKey);
  if (number == error->end()) return std::nullopt;
  if (number->is_number_integer()) return static_cast<std::int32_t>(number->get<std::int64_t>());
  if (!number->is_number_float()) return std::nullopt;
  double value = number->get<double>();
  // The range is checked before the cast because converting a double that does not fit is
  // undefined behaviour. Written as a negation, the test also rejects NaN. So 12.9 gives 12, while
  // 3e9 gives no number.
  if (!(value >= INT32_MIN && value <= INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

void DesktopPermissionChecker::openPrivacySettings(std::string_view anchor) {
  std::optional<std::string> address = privacySettingsAddress(anchor);
  // Both must be present: an address that could be formed and an opener that is set.
  if (address && openSettings_) openSettings_(*address);
}

}  // namespace tessel::app
