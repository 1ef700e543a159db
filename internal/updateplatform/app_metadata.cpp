/*
 * Establishes which build an app bundle claims to be and refuses a bundle whose claims disagree.
 * The folders and the plist are checked on disk before plutil reads anything; the JSON it prints
 * then yields an identifier, which selects the release environment that the other entries must
 * match. ValidateTesselApp adds the comparison with an expected build and the signature check.
 * Each stage throws on failure, so metadata is returned only when the stages before it held.
 */
#include "internal/updateplatform/app_metadata.h"

#include <sys/stat.h>

#include <regex>

#include "base/error.h"
#include "base/json.h"
#include "internal/updateplatform/clean_path.h"
#include "internal/updateplatform/code_identity.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/release_environment.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// Whether `path` is a folder, no link, whose link-resolved path is its cleaned path.
bool isDirectFolder(const fs::path& path) {
  // lstat does not follow a link in the last component, so a linked folder fails here. The
  // canonical path below catches links higher up: /tmp/A.app on macOS resolves to
  // /private/tmp/A.app and is refused. A relative path fails as well, since the canonical form is
  // absolute.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  return !error && resolved.string() == cleanPath(path.string());
}

void requireSafeBundle(const fs::path& bundle) {
  for (const fs::path& folder : {bundle, bundle / "Contents", bundle / "Contents" / "MacOS"}) {
    if (!isDirectFolder(folder)) throw base::Error(kAppPathUnsafe);
  }
  struct stat status {};
  const fs::path plist = bundle / "Contents" / "Info.plist";
  // The size is bounded before plutil is started; a plist of exactly kInfoPlistLimit bytes still
  // passes.
  if (::lstat(plist.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
      static_cast<std::size_t>(status.st_size) > kInfoPlistLimit) {
    throw base::Error(kAppMetadataUnsafe);
  }
}

base::Json convertedInfoPlist(const context::Context& ctx, const platform::ToolPaths& tools, const fs::path& plist) {
  std::string output;
  try {
    // "-o -" sends the JSON to standard output; without it plutil would rewrite the plist inside
    // the bundle.
    output = runTool(ctx, {tools.plutil, {"-convert", "json", "-o", "-", plist.string()}, kPlistConversionLimit});
  } catch (const std::exception&) {
    throw base::Error(kAppMetadataInvalid);
  }
  // Checked again because the JSON form can be larger than the plist it came from.
  if (output.size() > kInfoPlistLimit) throw base::Error(kAppMetadataInvalid);
  // Exceptions are off, so broken JSON yields a value that is not an object, and the check below
  // refuses it together with arrays and plain values.
  base::Json info = base::Json::parse(output, nullptr, false);
  if (!info.is_object()) throw base::Error(kAppMetadataInvalid);
  return info;
}

// A missing entry becomes an empty string, which the version and commit patterns refuse.
std::string text(const base::Json& info, std::string_view key) { return base::stringMember(info, key).value_or(""); }

bool isReleaseVersion(const std::string& version) {
  // Static, so the pattern is compiled once, on the first call.
  static const std::regex pattern("^[0-9]+\\.[0-9]+\\.[0-9]+$");
  return std::regex_match(version, pattern);
}

bool isSourceCommit(const std::string& commit) {
  static const std::regex pattern("^[a-f0-9]{40}$");
  return std::regex_match(commit, pattern);
}

}  // namespace

TesselAppMetadata ReadTesselAppMetadata(const context::Context& ctx, const platform::ToolPaths& tools,
                                        const std::string& bundle) {
  requireSafeBundle(bundle);
  const base::Json info = convertedInfoPlist(ctx, tools, fs::path(bundle) / "Contents" / "Info.plist");
  const std::string identifier = text(info, "CFBundleIdentifier");
  // A reference cannot be null to signal an unknown identifier, so the releaseEnvironmentOf test
  // below decides that.
  const ReleaseEnvironment& environment = releaseEnvironmentFor(identifier);
  const std::string version = text(info, "CFBundleShortVersionString");
  const std::string runtimeVersion = text(info, "KestrelRuntimeVersion");
  const std::string commit = text(info, "TesselSourceCommit");
  // The display name must also be the executable's name; terminateApp relies on this when it
  // builds the path of the process to stop. Both bundle version entries must be equal, and any
  // disagreement gives the same error.
  const bool consistent = releaseEnvironmentOf(identifier) != nullptr &&
                          text(info, "CFBundleDisplayName") == environment.displayName &&
                          text(info, "CFBundleExecutable") == environment.displayName &&
                          text(info, "TesselDeployEnvironment") == environment.deployEnvironment &&
                          text(info, "TesselServerOrigin") == environment.serverOrigin &&
                          text(info, "CFBundleVersion") == version && isReleaseVersion(version) &&
                          isReleaseVersion(runtimeVersion) && isSourceCommit(commit);
  if (!consistent) throw base::Error(kAppIdentityMismatch);
  return {identifier, environment.displayName, version, runtimeVersion, commit};
}

void ValidateTesselApp(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& bundle,
                       const TesselAppMetadata& expected) {
  const TesselAppMetadata metadata = ReadTesselAppMetadata(ctx, tools, bundle);
  // Compares all five fields. After it, the identifier passed to the signature check is also the
  // expected one.
  if (metadata != expected) throw base::Error(kAppBuildMismatch);
  ValidateTesselSignature(ctx, tools, bundle, metadata.bundleIdentifier);
}

}  // namespace tessel::updateplatform
