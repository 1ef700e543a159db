/*
 * Tries the requirement-string helpers on literal text, then runs the signing, plist and bundle
 * checks on bundles signed in a temporary folder. The fixture makes bundles of two kinds, whose
 * designated requirement names either a certificate leaf or a code hash, and its tests feed them
 * to the functions under test as source and target or one at a time. Refusals are caught as text
 * by errorOf and compared whole, or by prefix where the rest of the message varies. The expected
 * messages also pin the order in which validateMacOSApp makes its checks.
 */
#include "internal/updateplatform/standalone_checks.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "base/error.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/tests/error_text.h"
#include "internal/updateplatform/tests/signed_bundle.h"
#include "tessel_build_config.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;
using scripted::Signing;

using scripted::errorOf;

// The version goes in bare: for "1.0.0" here macOSAppVersion is expected to answer "v1.0.0".
base::Json standaloneInfo(const std::string& version) {
  return {{"CFBundleIdentifier", "com.nolvo.kestrel"},
          {"CFBundleExecutable", "Kestrel"},
          {"CFBundleShortVersionString", version}};
}

TEST(LegacyAdHocRequirement, IsACodeHashWithoutACertificate) {
  struct Case {
    const char* requirement;
    bool legacy;
  };
  // The second case mixes in capitals, outer blanks and an identifier clause, none of which may
  // matter. The third has both a certificate and a code hash, and there the certificate decides.
  // Empty text is not ad hoc.
  const std::vector<Case> cases{
      {"cdhash H\"0a1b\"", true},
      {"  identifier \"com.nolvo.kestrel\" and CDHASH H\"0a1b\"\n", true},
      {"identifier \"com.nolvo.kestrel\" and certificate leaf = H\"aa\" and cdhash H\"0a\"", false},
      {"identifier \"com.nolvo.kestrel\"", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isLegacyAdHocRequirement(c.requirement), c.legacy) << c.requirement;

  const std::string adHoc = "identifier \"k\" and cdhash H\"01\"";
  const std::string developer = "identifier \"k\" and certificate leaf = H\"aa\"";
  // Outer blanks are no change of identity, so the same requirement with a space before it and a
  // line break after it must compare equal.
  EXPECT_FALSE(macOSAdHocSigningIdentityChanged(adHoc, " " + adHoc + "\n"));
  EXPECT_TRUE(macOSAdHocSigningIdentityChanged(adHoc, developer));
  EXPECT_TRUE(macOSAdHocSigningIdentityChanged(adHoc, "identifier \"k\" and cdhash H\"02\""));
  // Only a move away from an ad hoc requirement counts. With a developer requirement as the source
  // the answer is false, although the two texts differ.
  EXPECT_FALSE(macOSAdHocSigningIdentityChanged(developer, adHoc));
}

// Standalone bundles signed ad hoc (a code-hash requirement) or by a developer (a certificate
// leaf), checked through the platform's codesign.
class SigningContinuity : public ::testing::Test {
 protected:
  // The folder is resolved first because a temporary folder may be reached through a symbolic
  // link, and the tests compare whole paths in messages. `name` is joined afterwards, since
  // canonical fails on a path that does not exist yet.
  fs::path at(const std::string& name) const { return fs::canonical(folder_.path()) / name; }

  // A bundle whose app and Core are signed by a developer with `leaf`.
  std::string developerBundle(const std::string& name, char leaf) {
    // Sixty-four copies of one hexadecimal digit, so two bundles share a certificate leaf exactly
    // when they are given the same letter.
    const std::string certificate(64, leaf);
    scripted::writeSignedBundle(at(name), standaloneInfo("1.0.0"), {"com.nolvo.kestrel", std::nullopt, certificate},
                                "/bin/true", {"kestrel", "kestrel-arbiter"}, {"com.nolvo.kestrel.core", std::nullopt, certificate});
    return at(name).string();
  }

  // A bundle whose app and Core designate their own code hashes.
  std::string adHocBundle(const std::string& name) {
    const fs::path bundle = at(name);
    scripted::writeSignedBundle(bundle, standaloneInfo("1.0.0"), {"com.nolvo.kestrel"}, "/bin/true",
                                {"kestrel", "kestrel-arbiter"}, {"com.nolvo.kestrel.core"});
    // A code hash can be read only from a signature that is already there. The Core is therefore
    // signed with the bundle, read, and signed again with a requirement that names the hash just
    // read.
    const fs::path core = bundle / "Contents/Helpers/kestrel";
    const std::string coreHash = platform::readCodeSignature(core).cdhash;
    platform::signCode(core, scripted::signingOptions({"com.nolvo.kestrel.core", "cdhash H\"" + coreHash + "\""}));
    // Signing the Core again changed a file inside the bundle, so the app needs a new signature
    // before its own hash is read and put into its requirement.
    platform::signCode(bundle, scripted::signingOptions({"com.nolvo.kestrel"}));
    const std::string appHash = platform::readCodeSignature(bundle).cdhash;
    platform::signCode(bundle, scripted::signingOptions({"com.nolvo.kestrel", "cdhash H\"" + appHash + "\""}));
    return bundle.string();
  }

  // Must stay ahead of ctx_, which is built from it: members are initialised in the order of their
  // declaration.
  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  tessel::testing::TemporaryFolder folder_;
};

TEST_F(SigningContinuity, AdHocSourceMayMoveToADeveloperIdentityWithAWarning) {
  const std::string source = adHocBundle("Source.app");
  const std::string target = developerBundle("Target.app", 'a');
  // The two answers are separate: validation passes without a word, and the need for a warning
  // shows only in the second function's result.
  EXPECT_NO_THROW(validateMacOSSigningContinuity(ctx_, tools_, source, target));
  EXPECT_TRUE(macOSSigningIdentityNeedsReauthorizationWarning(ctx_, tools_, source, target));
}

TEST_F(SigningContinuity, DeveloperSourceRefusesAnAdHocTarget) {
  const std::string source = developerBundle("Source.app", 'a');
  const std::string target = adHocBundle("Target.app");
  const std::string error = errorOf([&] { validateMacOSSigningContinuity(ctx_, tools_, source, target); });
  // The expected text stops right after "certificate leaf", so the test does not depend on how the
  // leaf's value is printed.
  EXPECT_TRUE(error.starts_with("target App is ad-hoc signed while the installed App requires a stable signing "
                                "identity (identifier \"com.nolvo.kestrel\" and certificate leaf"))
      << error;
  // False for a refused pair too, so the absence of a warning does not mean that the move is
  // allowed.
  EXPECT_FALSE(macOSSigningIdentityNeedsReauthorizationWarning(ctx_, tools_, source, target));
}

TEST_F(SigningContinuity, SameDeveloperPassesWithoutWarningAndAnotherDeveloperFails) {
  const std::string source = developerBundle("Source.app", 'a');
  const std::string same = developerBundle("Same.app", 'a');
  EXPECT_NO_THROW(validateMacOSSigningContinuity(ctx_, tools_, source, same));
  EXPECT_FALSE(macOSSigningIdentityNeedsReauthorizationWarning(ctx_, tools_, source, same));

  const std::string other = developerBundle("Other.app", 'b');
  const std::string error = errorOf([&] { validateMacOSSigningContinuity(ctx_, tools_, source, other); });
  EXPECT_TRUE(error.starts_with("target App does not satisfy source signing requirement: exit status ")) << error;

  // The target is the bundle that passed above, which leaves the missing source as the only cause
  // of the error.
  EXPECT_TRUE(errorOf([&] { validateMacOSSigningContinuity(ctx_, tools_, at("Missing.app").string(), same); })
                  .starts_with("read source App designated requirement: "));
}

TEST_F(SigningContinuity, StandaloneAppChecksBeforeTheCore) {
  const std::string bundle = developerBundle("Kestrel.app", 'a');
  EXPECT_EQ(macOSAppVersion(ctx_, tools_, bundle), "v1.0.0");
  EXPECT_EQ(plistValue(ctx_, tools_, bundle + "/Contents/Info.plist", "CFBundleIdentifier"), "com.nolvo.kestrel");
  EXPECT_TRUE(errorOf([&] { plistValue(ctx_, tools_, bundle + "/Contents/Info.plist", "Missing"); })
                  .starts_with("plutil Missing: exit status "));

  EXPECT_EQ(errorOf([&] { validateMacOSApp(ctx_, tools_, at("None.app").string(), "1.0.0"); }),
            "App Bundle is unavailable: " + at("None.app").string());
  // The wanted version has a leading v here and none in the neighbouring calls. The message gives
  // the bundle's version as v1.0.0 although its plist holds 1.0.0.
  EXPECT_EQ(errorOf([&] { validateMacOSApp(ctx_, tools_, bundle, "v1.0.1"); }), "App version is v1.0.0, want v1.0.1");
  // Comes after the checks that need this bundle whole. Removing a signed helper also spoils the
  // app's signature, so the message expected next shows that helpers are looked for before the
  // signature is verified.
  fs::remove(bundle + "/Contents/Helpers/kestrel-arbiter");
  EXPECT_EQ(errorOf([&] { validateMacOSApp(ctx_, tools_, bundle, "1.0.0"); }),
            "required App helper is unavailable: " + bundle + "/Contents/Helpers/kestrel-arbiter");

  const std::string foreign = at("Foreign.app").string();
  // This plist has no version at all, yet the identifier is what gets reported, so the identifier
  // is checked ahead of the version.
  scripted::writeSignedBundle(foreign, {{"CFBundleIdentifier", "app.tessel"}, {"CFBundleExecutable", "Kestrel"}},
                              {"app.tessel"});
  EXPECT_EQ(errorOf([&] { validateMacOSApp(ctx_, tools_, foreign, "1.0.0"); }),
            "unexpected Bundle Identifier: \"app.tessel\"");

  // The stand-in Core answers `version --json` only inside a Tessel bundle, so here it fails.
  const std::string core = at("Core.app").string();
  // Identifier, version, helpers and signature are all in order here, so that validation gets as
  // far as running the Core.
  scripted::writeSignedBundle(core, standaloneInfo("1.0.0"), {"com.nolvo.kestrel"},
                              std::string(TESSEL_STANDIN_BIN_DIR) + "/kestrel", {"kestrel", "kestrel-arbiter"},
                              {"com.nolvo.kestrel.core"});
  EXPECT_TRUE(errorOf([&] { validateMacOSApp(ctx_, tools_, core, "1.0.0"); })
                  .starts_with("read App Core version: exit status "));

  const std::string broken = developerBundle("Broken.app", 'a');
  // Appending keeps the helper present while its bytes no longer match the signature. The
  // temporary stream closes at the end of the statement, so the change is on disk before
  // validation starts.
  std::ofstream(broken + "/Contents/Helpers/kestrel", std::ios::app) << "tampered";
  EXPECT_TRUE(errorOf([&] { validateMacOSApp(ctx_, tools_, broken, "1.0.0"); })
                  .starts_with("App signature verification failed: exit status "));
}

}  // namespace
}  // namespace tessel::updateplatform
