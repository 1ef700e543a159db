/*
 * Checks the bundle's metadata, Skill manifest and executable in a fixed order and turns the first
 * fault found into a failed verb result.
 */
#include "standins/kestrel/resource_validation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "standins/kestrel/file_bytes.h"

namespace tessel::standins {
namespace {

std::optional<std::string> firstFault(const KestrelContext& context) {
  std::string commit = base::stringMember(context.info, "TesselSourceCommit").value_or("");
  // regex_match must cover the whole text, so a missing member, read as an empty string, fails
  // here just as 39 digits or an upper-case A would.
  if (!std::regex_match(commit, std::regex("[0-9a-f]{40}"))) {
    return "TesselSourceCommit is not 40 lower-case hex digits";
  }
  if (!base::stringMember(context.info, "KestrelRuntimeVersion") &&
      !base::stringMember(context.info, "CFBundleShortVersionString")) {
    return "the Info.plist carries no version";
  }
  std::filesystem::path manifest = context.paths.coreSkillsDirectory() / "manifest.json";
  struct stat status{};
  // lstat does not follow links, so a symbolic link to a good manifest is reported as missing.
  if (::lstat(manifest.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return "the core Skill manifest is missing: " + manifest.string();
  }
  try {
    if (!base::parseJson(readFileBytes(manifest)).is_object()) return "the core Skill manifest is not a JSON object";
  } catch (const std::exception& error) {
    return "the core Skill manifest is unreadable: " + std::string(error.what());
  }
  std::filesystem::path core = context.paths.coreExecutable();
  std::error_code error;
  // equivalent() compares file identity, not content: a byte-for-byte copy of the running
  // executable is refused, while a hard link to it passes. If the comparison itself fails it
  // yields false, which is also reported as this fault.
  if (::lstat(core.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || ::access(core.c_str(), X_OK) != 0 ||
      !std::filesystem::equivalent(core, context.executable, error)) {
    return "Contents/Helpers/kestrel is not this Core's executable";
  }
  return std::nullopt;
}

}  // namespace

VerbResult validateBundledResources(const KestrelContext& context) {
  if (auto fault = firstFault(context)) return verbFailure("Bundled resources are invalid: " + *fault);
  return VerbResult{0, "Bundled resources are valid.\n", ""};
}

}  // namespace tessel::standins
