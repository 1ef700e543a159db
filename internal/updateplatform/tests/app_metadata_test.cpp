/*
 * Exercises the reading and validating of app metadata, and the signature check, on bundles
 * written and signed in a temporary folder. Most tests start from one consistent build and alter a
 * single aspect, then compare the exact error text, where an empty text stands for success. That
 * way a refusal can be traced to the aspect that was altered.
 */
#include "internal/updateplatform/app_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/error.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/code_identity.h"
#include "internal/updateplatform/tests/error_text.h"
#include "internal/updateplatform/tests/signed_bundle.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;
using scripted::Signing;

// Forty lower-case hex digits, the length of a full SHA-1 commit id; the upper-case variant is
// refused further down.
const std::string kCommit(40, 'c');

using scripted::errorOf;

// Real bundles read through the platform's plutil and checked through its codesign.
class AppMetadata : public ::testing::Test {
 protected:
  // Resolves links in the temporary folder's own path, such as macOS's /var, which leads to
  // /private/var. The links in play are then just those a test creates itself.
  fs::path root() const { return fs::canonical(folder_.path()); }
  fs::path bundle() const { return root() / "Tessel Test.app"; }

  // Has to agree with what testIdentityInfo("1.4.2", kCommit) puts in the plist. The two version
  // strings differ, so mixing them up would fail the comparison.
  TesselAppMetadata expected() const { return {"app.tessel.test", "Tessel Test", "1.4.2", "2.0.1", kCommit}; }

  base::SteadyClock clock_;
  context::Context ctx_{clock_};
  platform::ToolPaths tools_ = platform::buildToolPaths();
  tessel::testing::TemporaryFolder folder_;
};

TEST_F(AppMetadata, ReadsAndValidatesAConsistentBuild) {
  scripted::writeSignedBundle(bundle(), scripted::testIdentityInfo("1.4.2", kCommit), {"app.tessel.test"});
  EXPECT_EQ(ReadTesselAppMetadata(ctx_, tools_, bundle().string()), expected());
  EXPECT_NO_THROW(ValidateTesselApp(ctx_, tools_, bundle().string(), expected()));

  // The bundle is still consistent in itself, as the lines above show, so this error comes from
  // comparing it with the expected metadata.
  TesselAppMetadata other = expected();
  other.sourceCommit = std::string(40, 'd');
  EXPECT_EQ(errorOf([&] { ValidateTesselApp(ctx_, tools_, bundle().string(), other); }),
            "Tessel App build metadata does not match the update transaction");
}

TEST_F(AppMetadata, RefusesInconsistentIdentities) {
  struct Case {
    const char* name;
    std::function<void(base::Json&)> change;
    const char* error;
  };
  const char* mismatch = "Tessel App identity does not match its release environment";
  // The first case sets both version keys to "01.4.2", so they still agree and it passes; the
  // second changes one key to 1.4.3 while the other stays 1.4.2, and fails. A value of the wrong
  // type, such as the number 2, ends in the same mismatch error and not in one of its own.
  const std::vector<Case> cases{
      {"leading zeros pass the bundle's pattern",
       [](base::Json& i) { i["CFBundleVersion"] = i["CFBundleShortVersionString"] = "01.4.2"; }, ""},
      {"bundle version differs", [](base::Json& i) { i["CFBundleShortVersionString"] = "1.4.3"; }, mismatch},
      {"test bundle says production", [](base::Json& i) { i["TesselDeployEnvironment"] = "production"; }, mismatch},
      {"test bundle with the production origin", [](base::Json& i) { i["TesselServerOrigin"] = config::expectedServerOrigin(config::TesselDeploymentMetadata::Environment::production); },
       mismatch},
      {"production name in a test bundle", [](base::Json& i) { i["CFBundleDisplayName"] = "Tessel"; }, mismatch},
      {"foreign identifier", [](base::Json& i) { i["CFBundleIdentifier"] = "com.nolvo.kestrel"; }, mismatch},
      {"version not a string", [](base::Json& i) { i["KestrelRuntimeVersion"] = 2; }, mismatch},
      {"two-part runtime version", [](base::Json& i) { i["KestrelRuntimeVersion"] = "2.0"; }, mismatch},
      {"upper-case commit", [](base::Json& i) { i["TesselSourceCommit"] = std::string(40, 'C'); }, mismatch},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh plist, so edits do not add up, and the old bundle is removed
    // so that no file of the previous case survives. Signing follows the edit, which keeps the
    // seal in step with the changed plist.
    base::Json info = scripted::testIdentityInfo("1.4.2", kCommit);
    c.change(info);
    fs::remove_all(bundle());
    scripted::writeSignedBundle(bundle(), info, {"app.tessel.test"});
    EXPECT_EQ(errorOf([&] { ReadTesselAppMetadata(ctx_, tools_, bundle().string()); }), c.error) << c.name;
  }
}

// Places a link at three depths in turn: the bundle, its Contents folder and the plist. The first
// two count as an unsafe path, the third as unsafe metadata. The bundle behind the links is a
// consistent one, so only the links can be the cause.
TEST_F(AppMetadata, RefusesBundlesReachedThroughLinksOrWithBadPlists) {
  scripted::writeSignedBundle(root() / "real.app", scripted::testIdentityInfo("1.4.2", kCommit), {"app.tessel.test"});
  fs::create_directory_symlink(root() / "real.app", bundle());
  EXPECT_EQ(errorOf([&] { ReadTesselAppMetadata(ctx_, tools_, bundle().string()); }), "Tessel App path is unsafe");

  // The bundle itself is a real folder here, so looking at the last component of the given path
  // would not be enough to notice the link.
  const fs::path linkedContents = root() / "Linked.app";
  fs::create_directory(linkedContents);
  fs::create_directory_symlink(root() / "real.app/Contents", linkedContents / "Contents");
  EXPECT_EQ(errorOf([&] { ReadTesselAppMetadata(ctx_, tools_, linkedContents.string()); }), "Tessel App path is unsafe");

  const fs::path linkedPlist = root() / "Plist.app";
  fs::create_directories(linkedPlist / "Contents/MacOS");
  fs::create_symlink(root() / "real.app/Contents/Info.plist", linkedPlist / "Contents/Info.plist");
  EXPECT_EQ(errorOf([&] { ReadTesselAppMetadata(ctx_, tools_, linkedPlist.string()); }),
            "Tessel App metadata is unsafe");

  // A regular file in the right place that does not parse: the error says invalid, where the
  // linked plist was called unsafe.
  const fs::path garbage = root() / "Garbage.app";
  fs::create_directories(garbage / "Contents/MacOS");
  std::ofstream(garbage / "Contents/Info.plist") << "not a plist";
  EXPECT_EQ(errorOf([&] { ReadTesselAppMetadata(ctx_, tools_, garbage.string()); }), "Tessel App metadata is invalid");
}

TEST_F(AppMetadata, SignatureMustBeTheFrozenIdentifierRequirement) {
  const std::string frozen = frozenRequirement("app.tessel.test");
  scripted::writeSignedBundle(bundle(), scripted::testIdentityInfo("1.4.2", kCommit), {"app.tessel.test"});
  // Taken from the bundle as first signed, so that the added cdhash clause below carries a
  // well-formed hash.
  const std::string cdhash = platform::readCodeSignature(bundle()).cdhash;
  struct Case {
    const char* name;
    Signing signing;
    const char* error;
  };
  // The two altered requirements keep the right identifier and are refused for the extra condition
  // alone. The last case changes the identifier, which gives a different error.
  const std::vector<Case> cases{
      {"frozen requirement", {"app.tessel.test"}, ""},
      {"certificate condition added", {"app.tessel.test", std::nullopt, std::string(64, 'a')},
       "Tessel designated requirement is not the frozen identifier requirement"},
      {"cdhash clause added", {"app.tessel.test", frozen + " and cdhash H\"" + cdhash + "\""},
       "Tessel designated requirement is not the frozen identifier requirement"},
      {"another identifier", {"app.tessel"}, "Tessel code signature identity is invalid"},
  };
  for (const Case& c : cases) {
    // The same bundle is signed again in place each round, so the cases differ in their signature
    // and not in their content.
    platform::signCode(bundle(), scripted::signingOptions(c.signing));
    EXPECT_EQ(errorOf([&] { ValidateTesselSignature(ctx_, tools_, bundle().string(), "app.tessel.test"); }), c.error)
        << c.name;
  }

  // The last case left the bundle with a wrong identifier. Signing it as in the accepted first
  // case makes the added file the only reason for the failure below.
  platform::signCode(bundle(), scripted::signingOptions({"app.tessel.test"}));
  // Written after signing, so the seal does not cover it. The temporary stream closes at the end
  // of the statement, which puts the text on disk before the check runs.
  std::ofstream(bundle() / "Contents/extra") << "unsealed";
  EXPECT_EQ(errorOf([&] { ValidateTesselSignature(ctx_, tools_, bundle().string(), "app.tessel.test"); }),
            "Tessel code signature identity is invalid");
}

TEST_F(AppMetadata, DesignatedRequirementComesFromCodesign) {
  const fs::path program = root() / "kestrel";
  fs::copy_file("/bin/true", program);
  platform::signCode(program, {"app.tessel.core"});
  // The expected text is the bare requirement, without the "designated =>" that codesign prints in
  // front of it.
  EXPECT_EQ(macOSDesignatedRequirement(ctx_, tools_, program.string()), "identifier \"app.tessel.core\"");
  const fs::path unsigned_ = root() / "plain";
  fs::copy_file("/bin/true", unsigned_);
  // Only the start is compared, since the exit status and the tool's own output follow it.
  EXPECT_TRUE(errorOf([&] { macOSDesignatedRequirement(ctx_, tools_, unsigned_.string()); })
                  .starts_with("codesign designated requirement: exit status "));
}

}  // namespace
}  // namespace tessel::updateplatform
