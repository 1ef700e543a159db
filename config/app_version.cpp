/*
 * Turns version values from an Info dictionary into display text and checks the Core's version
 * output against such text. The overloads without arguments read the running bundle's dictionary
 * and pass it to those that take one. runtime() falls back to current(), and both end in
 * display(), which supplies the localised unknown text.
 */
#include "config/app_version.h"

#include "base/json.h"
#include "base/text.h"
#include "config/l10n.h"
#include "config/messages.h"
#include "config/runtime_context.h"

namespace tessel::config::AppVersion {
namespace {

// The running bundle's Info dictionary; empty when there is no bundle or it cannot be read,
// which shows as an unknown version rather than a failure.
base::Json runningInfoDictionary() {
  auto context = currentRuntimeContext();
  if (!context || !context->bundle) return base::Json::object();
  // Only a PlistError turns into an empty dictionary; other exceptions pass through to the caller.
  try {
    return context->bundle->infoDictionary();
  } catch (const platform::PlistError&) {
    return base::Json::object();
  }
}

}  // namespace

std::string display(std::optional<std::string_view> version) {
  if (!version) return L10n::text(kUnknownVersion);
  std::string trimmed = base::trimBlanksAndLineBreaks(*version);
  if (trimmed.empty()) return L10n::text(kUnknownVersion);
  // The test is case-sensitive: "V2" becomes "vV2".
  if (trimmed.front() == 'v') return trimmed;
  return "v" + trimmed;
}

std::string current() { return current(runningInfoDictionary()); }

std::string current(const base::Json& info) {
  if (auto release = base::stringMember(info, "KestrelReleaseVersion")) return display(*release);
  if (auto shortVersion = base::stringMember(info, "CFBundleShortVersionString")) {
    return display(*shortVersion);
  }
  return display(std::nullopt);
}

std::string runtime() { return runtime(runningInfoDictionary()); }

std::string runtime(const base::Json& info) {
  if (auto runtimeVersion = base::stringMember(info, "KestrelRuntimeVersion")) {
    return display(*runtimeVersion);
  }
  return current(info);
}

bool matchesCoreVersion(std::string_view output, std::string_view expectedDisplayVersion) {
  std::vector<std::string> lines = base::splitLines(output);
  if (lines.empty()) return false;
  // The expected text carries its own "v": "v1.4.2" matches "Kestrel v1.4.2" but not "Kestrel
  // v1.4.2 beta".
  return lines.front() == "Kestrel " + std::string(expectedDisplayVersion);
}

}  // namespace tessel::config::AppVersion
