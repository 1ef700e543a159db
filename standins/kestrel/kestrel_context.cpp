/*
 * Works out which product's bundle the executable belongs to and which version to report. Loading
 * goes from the executable to its bundle, from there to Info.plist, and from the identifier in it
 * to the product identity; each failure becomes a KestrelSetupError. The version comes from the
 * knobs when they give one, otherwise from the same Info.plist.
 */
#include "standins/kestrel/kestrel_context.h"

#include "base/text.h"
#include "platform/main_bundle.h"

namespace tessel::standins {

std::filesystem::path KestrelContext::knobsFile() const {
  return paths.appBundle / "Contents" / "Resources" / "standin.json";
}

KestrelContext loadKestrelContext(const std::filesystem::path& executable,
                                  const std::filesystem::path& home) {
  auto bundle = platform::bundleContainingExecutable(executable);
  if (!bundle) {
    throw KestrelSetupError(executable.string() +
                            " lies in no app bundle; kestrel runs from <App>.app/Contents/Helpers");
  }
  base::Json info;
  try {
    info = platform::readInfoPlist(*bundle / "Contents" / "Info.plist");
  } catch (const platform::PlistError& error) {
    throw KestrelSetupError("cannot read the bundle's Info.plist: " + std::string(error.what()));
  }
  auto identifier = base::stringMember(info, "CFBundleIdentifier");
  auto identity = config::DesktopProductIdentity::forBundle(identifier, {});
  if (!identity) {
    throw KestrelSetupError("bundle identifier \"" + identifier.value_or("<none>") +
                            "\" belongs to neither Tessel product");
  }
  return KestrelContext{executable, config::AppPaths{home, *bundle, *identity}, info};
}

std::string kestrelVersion(const base::Json& info, const base::Json& knobs) {
  // Returned untouched, so a knob of "1.4" is reported without a "v".
  if (auto version = base::stringMember(knobs, "version")) return *version;
  // Order is precedence: the first key holding a text decides and later ones are not looked at.
  // "1.4.0" gives "v1.4.0", while "v1.4.0" stays as it is.
  for (const char* key : {"KestrelRuntimeVersion", "KestrelReleaseVersion", "CFBundleShortVersionString"}) {
    if (auto version = base::stringMember(info, key)) {
      std::string trimmed = base::trimBlanksAndLineBreaks(*version);
      return trimmed.starts_with('v') ? trimmed : "v" + trimmed;
    }
  }
  return "v0.0.0";
}

}  // namespace tessel::standins
