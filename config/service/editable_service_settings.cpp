/*
 * Checks a whole set of edited settings and returns a tidied copy, or throws at the first broken
 * rule. The work happens on a copy, so the caller's object stays unchanged even when a late rule
 * fails. Later rules build on earlier results: duplicates and the default profile are matched
 * against ids already trimmed. Browsers and agent adapters are consulted only through the context.
 */
#include "config/service/editable_service_settings.h"

#include <set>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "coding-agents/records/acp_agent_preset.h"
#include "config/browser_support.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/validation_error.h"

namespace tessel::config {
namespace {

using coding_agents::ACPAgentPreset;
using coding_agents::ACPProfileConfiguration;

constexpr std::size_t kMaximumProfileIDBytes = 64;

// Never returns, so the code after a check may rely on the refused condition being false.
[[noreturn]] void refuse(std::string_view message, std::vector<FormatArgument> arguments = {}) {
  throw ValidationError(formatMessage(L10n::text(message), arguments));
}

bool isKnownLogLevel(const std::string& level) {
  return level == "debug" || level == "info" || level == "warn" || level == "error";
}

bool isCDPScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// Rules for one profile; its id is already trimmed.
void checkProfile(const ACPProfileConfiguration& profile, const std::string& id,
                  const std::set<std::string>& earlierIDs, bool acpEnabled,
                  const SettingsValidationContext& context) {
  // The test for empty is needed because validProfileID accepts empty text. The limit is
  // inclusive: 64 bytes pass, 65 are refused.
  if (id.empty() || id.size() > kMaximumProfileIDBytes ||
      !EditableServiceSettings::validProfileID(id)) {
    refuse(kInvalidCodingAgentProfileID, {id});
  }
  if (earlierIDs.contains(id)) refuse(kDuplicateCodingAgentProfileID, {id});
  // A built-in kind must carry its own raw value as id, so with the duplicate check above it can
  // appear at most once; a custom profile may not take one of those ids.
  if (profile.kind == ACPAgentPreset::custom) {
    for (ACPAgentPreset builtIn :
         {ACPAgentPreset::codex, ACPAgentPreset::claude, ACPAgentPreset::grok}) {
      if (id == coding_agents::rawValue(builtIn)) refuse(kCustomCodingAgentProfileIDReserved, {id});
    }
  } else if (id != coding_agents::rawValue(profile.kind)) {
    refuse(kBuiltInCodingAgentProfileID,
           {coding_agents::displayName(profile.kind), coding_agents::rawValue(profile.kind)});
  }
  // Ids are checked for disabled profiles too, but a missing adapter refuses only a profile that
  // is switched on while coding agents are on.
  if (acpEnabled && profile.enabled) {
    coding_agents::ACPAdapterResolution resolution = context.adapterResolver->resolveAdapter(
        profile.kind, profile.command, profile.args, context.home, context.environment);
    if (!resolution.available) {
      refuse(kCodingAgentUnavailable, {id, coding_agents::missingAdapterMessage(profile.kind)});
    }
  }
}

}  // namespace

BrowserDetector liveBrowserDetector() {
  return [] { return BrowserSupportController::detectExecutable(); };
}

EditableServiceSettings EditableServiceSettings::validated(
    const SettingsValidationContext& context) const {
  EditableServiceSettings result = *this;
  if (port < 1024 || port > 65535) refuse(kServicePortOutOfRange);
  result.logLevel = ServiceConfiguration::normalizedLogLevel(logLevel);
  if (!isKnownLogLevel(result.logLevel)) refuse(kLogLevelInvalid);
  result.browserCDPURL = normalizeBrowserCDPURL(browserCDPURL);
  // Detection comes last in the condition, so it runs only when neither an address nor reuse is
  // set.
  if (browserEnabled && result.browserCDPURL.empty() && !browserReuseExistingCDP &&
      !context.detectBrowser()) {
    refuse(kNoBrowserAndNoExternalCDP);
  }

  std::set<std::string> ids;
  for (ACPProfileConfiguration& profile : result.acpProfiles) {
    // Trimmed before the check, so "a" and " a " count as duplicates.
    profile.id = base::trimBlanksAndLineBreaks(profile.id);
    checkProfile(profile, profile.id, ids, acpEnabled, context);
    ids.insert(profile.id);
  }
  // Points into result.acpProfiles, so that vector must not grow or be reassigned before the last
  // use.
  const ACPProfileConfiguration* firstEnabled = nullptr;
  for (const ACPProfileConfiguration& profile : result.acpProfiles) {
    if (profile.enabled) {
      firstEnabled = &profile;
      break;
    }
  }
  if (acpEnabled && !firstEnabled) refuse(kEnableOneCodingAgentProfile);

  result.acpDefaultProfile = base::trimBlanksAndLineBreaks(acpDefaultProfile);
  // With profiles a (off) and b (on), a blank default becomes b; with both off, which passes only
  // while coding agents are off, it becomes a.
  if (result.acpDefaultProfile.empty()) {
    if (firstEnabled) {
      result.acpDefaultProfile = firstEnabled->id;
    } else if (!result.acpProfiles.empty()) {
      result.acpDefaultProfile = result.acpProfiles.front().id;
    }
  }
  // The default must name a listed profile, and an enabled one while coding agents are on. An
  // empty list matches nothing, so it is refused even with them off.
  bool defaultUsable = false;
  for (const ACPProfileConfiguration& profile : result.acpProfiles) {
    if (profile.id == result.acpDefaultProfile) defaultUsable = !acpEnabled || profile.enabled;
  }
  if (!defaultUsable) refuse(kDefaultCodingAgentProfileNotEnabled);
  return result;
}

std::string EditableServiceSettings::normalizeBrowserCDPURL(std::string_view text) {
  std::string trimmed = base::trimBlanksAndLineBreaks(text);
  if (trimmed.empty()) return trimmed;
  std::optional<base::Url> url = base::parseUrl(trimmed);
  // Lowercasing serves the comparison only; the returned address keeps its scheme as typed.
  if (!url || !url->scheme || !isCDPScheme(base::asciiLowercased(*url->scheme)) ||
      url->host.empty()) {
    refuse(kBrowserCDPAddressInvalid);
  }
  if (url->userinfo || url->fragment) refuse(kBrowserCDPAddressHasCredentialsOrFragment);
  return trimmed;
}

bool EditableServiceSettings::validProfileID(std::string_view text) {
  for (char c : text) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                   c == '-' || c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace tessel::config
