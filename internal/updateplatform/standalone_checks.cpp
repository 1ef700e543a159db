/*
 * Judges standalone app bundles with the help of plutil, codesign and the bundle's own Core.
 * validateMacOSApp looks at one bundle by itself, while the continuity functions compare a source
 * with a target, for the app and its Core separately, by way of their designated requirements. Ad
 * hoc signatures are the special case running through the second group: isLegacyAdHocRequirement
 * recognises them, and both the continuity check and the reauthorization warning turn on its
 * answer. Nothing is kept between calls.
 */
#include "internal/updateplatform/standalone_checks.h"

#include <sys/stat.h>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/version.h"
#include "internal/updateplatform/app_processes.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/code_identity.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

using updateengine::fillIn;

// The helpers every standalone bundle carries, in Contents/Helpers.
constexpr const char* kStandaloneHelpers[] = {"kestrel", "kestrel-arbiter"};
// The app's main program in Contents/MacOS; the helper in Contents/Helpers is spelled in lower
// case.
constexpr const char* kStandaloneExecutable = "Kestrel";

std::string infoPlist(const std::string& bundle) { return bundle + "/Contents/Info.plist"; }
std::string coreOf(const std::string& bundle) { return bundle + "/Contents/Helpers/kestrel"; }

// lstat does not follow links, so a symbolic link to a program is refused. One execute bit,
// whether for owner, group or others, is enough.
bool isExecutableFile(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 0111) != 0;
}

// With lstat, a symbolic link that leads to a folder fails here too.
void requireBundleFolder(const std::string& bundle) {
  struct stat status {};
  if (::lstat(bundle.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    throw base::Error(fillIn(kAppBundleUnavailable, {bundle}));
  }
}

// The normalised version the bundle's Core reports through `version --json`.
std::string coreVersion(const context::Context& ctx, const std::string& bundle) {
  std::string output;
  try {
    output = runTool(ctx, {coreOf(bundle), {"version", "--json"}, std::nullopt, true});
  } catch (const std::exception& error) {
    throw toolError(kReadAppCoreVersion, {}, error);
  }
  // Parsing with exceptions off gives a discarded value for malformed output instead of throwing,
  // and a missing version becomes an empty string before it is normalised.
  const base::Json report = base::Json::parse(output, nullptr, false);
  return updateengine::NormalizeVersion(base::stringMember(report, "version").value_or(""));
}

}  // namespace

std::vector<MacOSSigningTarget> macOSSigningTargets(const std::string& source, const std::string& target) {
  return {{"App", source, target}, {"Core", coreOf(source), coreOf(target)}};
}

void validateMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                      const std::string& wanted) {
  requireBundleFolder(bundle);
  // Stays empty when the plist cannot be read, so that failure is reported as an unexpected
  // identifier of "".
  std::string identifier;
  try {
    identifier = plistValue(ctx, tools, infoPlist(bundle), "CFBundleIdentifier");
  } catch (const std::exception&) {
  }
  if (identifier != kStandaloneBundleIdentifier) {
    throw base::Error(fillIn(kUnexpectedBundleIdentifier, {base::quoted(identifier)}));
  }
  // Both sides are normalised, so the comparison ignores differences that are only spelling. An
  // unreadable bundle version comes back empty and is reported as a mismatch.
  const std::string want = updateengine::NormalizeVersion(wanted);
  const std::string version = macOSAppVersion(ctx, tools, bundle);
  if (version != want) throw base::Error(fillIn(kAppVersionMismatch, {version, want}));
  for (const char* helper : kStandaloneHelpers) {
    const std::string path = bundle + "/Contents/Helpers/" + helper;
    if (!isExecutableFile(path)) throw base::Error(fillIn(kAppHelperUnavailable, {path}));
  }
  try {
    runTool(ctx, {tools.codesign, {"--verify", "--deep", "--strict", "--verbose=2", bundle}, std::nullopt, true});
  } catch (const std::exception& error) {
    throw toolError(kAppSignatureFailed, {}, error);
  }
  // This runs a program out of the bundle, so it comes last, after the signature check has passed.
  // It also catches a Core whose version differs from the one in the plist.
  const std::string reported = coreVersion(ctx, bundle);
  if (reported != want) throw base::Error(fillIn(kAppCoreVersionMismatch, {reported, want}));
}

void validateMacOSSigningContinuity(const context::Context& ctx, const platform::ToolPaths& tools,
                                    const std::string& source, const std::string& target) {
  for (const MacOSSigningTarget& code : macOSSigningTargets(source, target)) {
    validateMacOSCodeSigningContinuity(ctx, tools, code.name, code.sourcePath, code.targetPath);
  }
}

void validateMacOSCodeSigningContinuity(const context::Context& ctx, const platform::ToolPaths& tools,
                                        const std::string& name, const std::string& source,
                                        const std::string& target) {
  std::string requirement;
  try {
    requirement = macOSDesignatedRequirement(ctx, tools, source);
  } catch (const std::exception& error) {
    throw updateengine::wrapIn(kReadSourceRequirement, {name}, error);
  }
  // An ad hoc requirement pins the code hash of the source itself, which a different build cannot
  // satisfy, so there is no continuity to demand.
  if (isLegacyAdHocRequirement(requirement)) return;
  try {
    // The "=" after -R tells codesign that the requirement follows as text and is not the name of
    // a file.
    runTool(ctx, {tools.codesign, {"--verify", "--strict", "-R=" + requirement, target}, std::nullopt, true});
    return;
  } catch (const std::exception& error) {
    // The check has already failed; this only picks the message. An ad hoc target gets its own
    // explanation, and if its requirement cannot be read, the first codesign error is the one
    // reported.
    bool targetAdHoc = false;
    try {
      targetAdHoc = isLegacyAdHocRequirement(macOSDesignatedRequirement(ctx, tools, target));
    } catch (const std::exception&) {
    }
    if (targetAdHoc) throw base::Error(fillIn(kTargetAdHoc, {name, name, requirement}));
    throw toolError(kTargetUnsatisfied, {name}, error);
  }
}

bool macOSSigningIdentityNeedsReauthorizationWarning(const context::Context& ctx, const platform::ToolPaths& tools,
                                                     const std::string& source, const std::string& target) {
  for (const MacOSSigningTarget& code : macOSSigningTargets(source, target)) {
    // A requirement that cannot be read skips this target and moves on to the next, so the answer
    // may be false without every pair having been compared.
    try {
      const std::string sourceRequirement = macOSDesignatedRequirement(ctx, tools, code.sourcePath);
      const std::string targetRequirement = macOSDesignatedRequirement(ctx, tools, code.targetPath);
      if (macOSAdHocSigningIdentityChanged(sourceRequirement, targetRequirement)) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

// The direction matters. From cdhash H"aa" to cdhash H"bb", or to a certificate requirement, the
// result is true; from a certificate requirement to cdhash H"bb" it is false, because only the
// source is tested for being ad hoc.
bool macOSAdHocSigningIdentityChanged(std::string_view sourceRequirement, std::string_view targetRequirement) {
  if (base::trimBlanksAndLineBreaks(sourceRequirement) == base::trimBlanksAndLineBreaks(targetRequirement)) {
    return false;
  }
  return isLegacyAdHocRequirement(sourceRequirement);
}

// Works on words in the lowercased text: cdhash H"0a" gives true, identifier "x" gives false for
// want of a hash, and text with both cdhash and certificate gives false.
bool isLegacyAdHocRequirement(std::string_view requirement) {
  const std::string text = base::asciiLowercased(base::trimBlanksAndLineBreaks(requirement));
  return text.find("cdhash") != std::string::npos && text.find("certificate") == std::string::npos;
}

std::string macOSAppVersion(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle) {
  try {
    return updateengine::NormalizeVersion(plistValue(ctx, tools, infoPlist(bundle), "CFBundleShortVersionString"));
  } catch (const std::exception&) {
    return "";
  }
}

std::string plistValue(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& plist,
                       const std::string& key) {
  // The "-o -" sends the value to standard output; without it, plutil -extract would write its
  // result over the plist itself.
  try {
    return base::trimBlanksAndLineBreaks(
        runTool(ctx, {tools.plutil, {"-extract", key, "raw", "-o", "-", plist}, std::nullopt, true}));
  } catch (const std::exception& error) {
    throw toolError(kPlutilFailed, {key}, error);
  }
}

void terminateMacOSApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                       std::chrono::nanoseconds limit) {
  terminateMacOSExecutable(ctx, tools, cleanPath(bundle) + "/Contents/MacOS/" + kStandaloneExecutable, limit);
}

}  // namespace tessel::updateplatform
