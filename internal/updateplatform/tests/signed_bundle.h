#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/deployment_metadata.h"
#include "platform/code_signing.h"
#include "platform/plist_writer.h"

namespace tessel::updateplatform::scripted {

// How to sign one program of a test bundle.
struct Signing {
  std::string identifier;
  // None: the plain identifier requirement.
  std::optional<std::string> requirement = std::nullopt;
  std::optional<std::string> certificateLeaf = std::nullopt;
};

// The Info.plist of a valid test-identity build.
inline base::Json testIdentityInfo(const std::string& version, const std::string& commit) {
  return {{"CFBundleIdentifier", "app.tessel.test"},
          {"CFBundleDisplayName", "Tessel Test"},
          {"CFBundleExecutable", "Tessel Test"},
          {"TesselDeployEnvironment", "test"},
          {"TesselServerOrigin", config::expectedServerOrigin(config::TesselDeploymentMetadata::Environment::test)},
          {"CFBundleVersion", version},
          {"CFBundleShortVersionString", version},
          {"KestrelRuntimeVersion", "2.0.1"},
          {"TesselSourceCommit", commit}};
}

inline platform::SigningOptions signingOptions(const Signing& signing) {
  return {signing.identifier, signing.requirement, signing.certificateLeaf, true};
}

// Writes a bundle at `bundle` whose Info.plist is `info`, whose main executable (named by
// CFBundleExecutable) and Contents/Helpers/<helper> are copies of `program`, signs each helper
// with `helperSigning` and then the bundle with `signing`.
inline void writeSignedBundle(const std::filesystem::path& bundle, const base::Json& info, const Signing& signing,
                              const std::filesystem::path& program = "/bin/true",
                              const std::vector<std::string>& helpers = {},
                              const Signing& helperSigning = {"app.tessel.core"}) {
  namespace fs = std::filesystem;
  fs::create_directories(bundle / "Contents/MacOS");
  std::ofstream(bundle / "Contents/Info.plist") << platform::writePlistXml(info);
  const fs::path main = bundle / "Contents/MacOS" / info.value("CFBundleExecutable", "");
  fs::copy_file(program, main, fs::copy_options::overwrite_existing);
  for (const std::string& helper : helpers) {
    fs::create_directories(bundle / "Contents/Helpers");
    const fs::path path = bundle / "Contents/Helpers" / helper;
    fs::copy_file(program, path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0755);
    platform::signCode(path, signingOptions(helperSigning));
  }
  platform::signCode(bundle, signingOptions(signing));
}

}  // namespace tessel::updateplatform::scripted
