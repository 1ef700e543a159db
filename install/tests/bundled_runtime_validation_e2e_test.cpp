// The bundled runtime's validation against the stand-in Core in a test bundle: each broken part
// of the bundle, in the mode where it shows, and the command lines the Core receives.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/app_version.h"
#include "config/format.h"
#include "config/validation_error.h"
#include "install/messages.h"
#include "install/tests/standin_core_fixture.h"
#include "platform/info_plist.h"

namespace tessel::install {
namespace {

using Words = std::vector<std::string>;
namespace fs = std::filesystem;

// The stand-in's resource check answering "valid" at once, so a later step's fault shows in
// managed mode too (the real check would catch it first).
constexpr const char* kResourcesPass = R"({"verbs":{"tessel-update":{"stdout":""}}})";

// Compared word for word with the arguments the Core received, so an added or reordered option
// fails the cases too.
const Words kResourceCheck = {"tessel-update", "--validate-resources"};
const Words kVersion = {"--version"};

class BundledRuntimeValidationTest : public testing::StandinCoreFixture {
 protected:
  // Asks bundle_ at the time of the call, so the path follows the bundle in use.
  fs::path manifest() const { return bundle_.paths().coreSkillsDirectory() / "manifest.json"; }

  // Moves `item` aside and leaves a link to it in its place.
  static void replaceWithLink(const fs::path& item) {
    // For example, manifest.json becomes manifest.json-real in the same folder. The content stays
    // reachable through the link, so a check that follows links would notice no difference.
    fs::path aside = item.parent_path() / (item.filename().string() + "-real");
    fs::rename(item, aside);
    fs::create_symlink(aside, item);
  }

  // The message holds the bundle's own path, so it has to be built after the case's bundle exists.
  std::string missingCoreMessage() const {
    return config::formatMessage(kAppMissingValidItem, {kKestrelCoreItemName, bundle_.kestrel().string()});
  }
};

// What a validation is expected to end with.
struct Outcome {
  // Passes.
  static Outcome passes() { return {}; }
  // A ValidationError with this message.
  static Outcome message(std::string text) { return {std::move(text), std::nullopt, ""}; }
  // The "missing a valid" message naming the bundle's Core.
  static Outcome missingCore() { return {std::nullopt, std::nullopt, "", true}; }
  // A std::system_error with this errno whose description starts with `prefix`.
  static Outcome platformError(int code, std::string prefix) { return {std::nullopt, code, std::move(prefix)}; }

  // With both optionals empty the action is expected to pass; at most one of them is set by the
  // factories above.
  std::optional<std::string> validationMessage;
  std::optional<int> errorCode;
  std::string errorPrefix;
  // Must be turned into validationMessage before expectOutcome sees it, since expectOutcome does
  // not look at this flag and would take the outcome for a pass.
  bool namesCore = false;
};

// Runs the action and checks how it ended. A ValidationError where an errno or a pass was expected
// fails as well, because its message is compared with an empty optional. Exceptions of other types
// are not caught here and leave the function.
void expectOutcome(const std::function<void()>& action, const Outcome& expected) {
  try {
    action();
    EXPECT_FALSE(expected.validationMessage || expected.errorCode) << "passed";
  } catch (const config::ValidationError& error) {
    EXPECT_EQ(std::optional<std::string>(error.message), expected.validationMessage);
  } catch (const std::system_error& error) {
    // Stops here when no errno was expected, since the next line dereferences it. ASSERT returns
    // from this helper alone, so the caller's remaining cases still run.
    ASSERT_TRUE(expected.errorCode) << error.what();
    EXPECT_EQ(error.code().value(), *expected.errorCode) << error.what();
    EXPECT_TRUE(std::string(error.what()).starts_with(expected.errorPrefix)) << error.what();
  }
}

// One row of the table. The breakage is stored as a function because it must run after the case's
// fresh bundle is in place, and an empty list of runs means the Core must not have run at all.
struct BundleCase {
  const char* name;
  bool managed;
  const char* knobs;
  // Breaks the bundle.
  std::function<void()> arrange;
  Outcome outcome;
  // The Core's runs, in order.
  std::vector<Words> runs;
};

// Managed mode starts with the Core's own resource check, which plain mode skips, so the same
// breakage can end in a different error. A Core that is missing fails at "lstat" in plain mode and
// at "cannot start" in managed mode; both carry ENOENT, and the message prefix tells the steps
// apart.
TEST_F(BundledRuntimeValidationTest, EachBrokenPartFailsItsStep) {
  const std::string expectedVersion = config::AppVersion::runtime(
      platform::readInfoPlist(bundle_.bundle() / "Contents" / "Info.plist"));
  // The table's literals, such as "1.4.2" and "v1.4.3", are chosen against this version, so a
  // changed test bundle stops the test here instead of failing rows confusingly.
  ASSERT_EQ(expectedVersion, "v1.4.2");
  auto noChange = [] {};
  // The lambdas capture the fixture rather than a path, so they break the bundle that is current
  // when they run.
  auto coreLink = [this] { replaceWithLink(bundle_.kestrel()); };
  auto coreNotExecutable = [this] {
    // Replaces the whole mode: the file stays a regular one that lstat finds, but nobody has the
    // execute bit, so starting it gives EACCES.
    fs::permissions(bundle_.kestrel(), fs::perms(0644));
  };
  auto coreMissing = [this] { fs::remove(bundle_.kestrel()); };
  auto manifestMissing = [this] { fs::remove(manifest()); };
  auto manifestFolder = [this] {
    fs::remove(manifest());
    // Creates the manifest path itself as a folder along with its child, so the path still exists
    // but is not a regular file.
    fs::create_directories(manifest() / "inside");
  };
  auto manifestLink = [this] { replaceWithLink(manifest()); };

  const std::string mismatch(kBundledCoreVersionMismatch);
  const std::string skillBundle(kAppMissingSkillBundle);
  const std::string invalidResources(kBundledResourcesInvalid);
  // The version rows together pin the rule: the first non-blank line must be exactly "Kestrel
  // v1.4.2" and the exit status 0. Blank lines before it and text after it are accepted, while a
  // leading space, a missing "v" or empty output is a mismatch. Rows using kResourcesPass let a
  // managed run get past the resource check to the step under test.
  const BundleCase cases[] = {
      {"whole bundle, managed", true, "{}", noChange, Outcome::passes(), {kResourceCheck, kVersion}},
      {"whole bundle, plain", false, "{}", noChange, Outcome::passes(), {kVersion}},
      {"resource check exit 1", true, R"({"verbs":{"tessel-update":{"exit":1}}})", noChange,
       Outcome::message(invalidResources), {kResourceCheck}},
      {"Core a link, plain", false, "{}", coreLink, Outcome::missingCore(), {}},
      {"Core a link, managed", true, kResourcesPass, coreLink, Outcome::missingCore(),
       {kResourceCheck}},
      {"Core not executable, plain", false, "{}", coreNotExecutable, Outcome::missingCore(), {}},
      {"Core not executable, managed: the resource check cannot start", true, "{}", coreNotExecutable,
       Outcome::platformError(EACCES, "cannot start"), {}},
      {"Core missing, plain", false, "{}", coreMissing, Outcome::platformError(ENOENT, "lstat"), {}},
      {"Core missing, managed: the resource check cannot start", true, "{}", coreMissing,
       Outcome::platformError(ENOENT, "cannot start"), {}},
      {"manifest missing", true, kResourcesPass, manifestMissing, Outcome::platformError(ENOENT, "lstat"),
       {kResourceCheck}},
      {"manifest a folder", true, kResourcesPass, manifestFolder, Outcome::message(skillBundle), {kResourceCheck}},
      {"manifest a link", false, "{}", manifestLink, Outcome::message(skillBundle), {}},
      {"manifest a link, managed: the Core's own check refuses it", true, "{}", manifestLink,
       Outcome::message(invalidResources), {kResourceCheck}},
      {"version without v", true, R"({"version":"1.4.2"})", noChange, Outcome::message(mismatch),
       {kResourceCheck, kVersion}},
      {"another version", false, R"({"version":"v1.4.3"})", noChange, Outcome::message(mismatch), {kVersion}},
      {"right line, exit 1", true, R"({"verbs":{"--version":{"exit":1}}})", noChange, Outcome::message(mismatch),
       {kResourceCheck, kVersion}},
      {"blank lines before the line, text after it", true,
       R"({"verbs":{"--version":{"stdout":"\n\nKestrel v1.4.2\nbuild 0123abc\n"}}})", noChange, Outcome::passes(),
       {kResourceCheck, kVersion}},
      {"padded line", false, R"({"verbs":{"--version":{"stdout":" Kestrel v1.4.2\n"}}})", noChange,
       Outcome::message(mismatch), {kVersion}},
      {"no output", false, R"({"verbs":{"--version":{"stdout":""}}})", noChange, Outcome::message(mismatch),
       {kVersion}},
  };
  for (const BundleCase& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh bundle per case: each one breaks its own.
    useFreshBundle("case-" + std::to_string(&testCase - cases));
    // Knobs and breakage are applied after the fresh bundle is made, as they act on the current
    // one, and before validation runs.
    bundle_.setKnobs(base::parseJson(testCase.knobs));
    testCase.arrange();
    InstallerRunner installer = runner(testCase.managed);
    // A copy, because the table is const and the message naming the Core depends on this case's
    // bundle path.
    Outcome outcome = testCase.outcome;
    if (outcome.namesCore) outcome.validationMessage = missingCoreMessage();
    expectOutcome([&] { installer.validateBundledRuntime(); }, outcome);
    // Compares the whole list in order, so a Core run after the step that should have failed is
    // caught too.
    EXPECT_EQ(coreArguments(), testCase.runs);
    // Runs that reached the Core must carry this installer's folders in their environment. An
    // absent variable reads as "" and so fails the comparison; cases without runs check nothing
    // here.
    for (const base::Json& call : coreCalls()) {
      EXPECT_EQ(call.value("KESTREL_HOME", ""), installer.paths.stateDirectory().string());
      EXPECT_EQ(call.value("KESTREL_DEFAULT_DIR", ""), installer.paths.workDirectory().string());
    }
  }
}

TEST_F(BundledRuntimeValidationTest, ComparesWithTheRuntimeVersionNotTheReleaseVersion) {
  // Gives the bundle a runtime version that differs from its release version, so the two cannot be
  // confused: 2.0.1 must be accepted.
  useFreshBundle("runtime-version", base::Json{{"KestrelRuntimeVersion", "2.0.1"}});
  // The stand-in reports the runtime version by default.
  EXPECT_NO_THROW(runner().validateBundledRuntime());
  // The Core now reports the release version, which would pass if validation compared with the
  // wrong one of the two; a mismatch is expected.
  bundle_.setKnobs(base::Json{{"version", "v1.4.2"}});
  expectOutcome([&] { runner().validateBundledRuntime(); },
                Outcome::message(std::string(kBundledCoreVersionMismatch)));
}

}  // namespace
}  // namespace tessel::install
