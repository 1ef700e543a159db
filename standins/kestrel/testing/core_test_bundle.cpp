#include "standins/kestrel/testing/core_test_bundle.h"

#include "config/service/managed_environment.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"
#include "standins/common/testing/sanitizer_reports.h"
#include "tessel_build_config.h"

namespace tessel::standins::testing {
namespace {

void writePrivate(const std::filesystem::path& file, const std::string& text) {
  platform::writeFileAtomically(file, text, {.mode = 0600, .syncToDisk = false, .createParents = true});
}

}  // namespace

// home_ is built from root_ because the parameter has been moved from by then; root_ must
// therefore stay declared before home_, as members are initialised in declaration order.
CoreTestBundle::CoreTestBundle(std::filesystem::path root, std::filesystem::path bundle,
                               config::DesktopProductIdentity identity)
    : root_(std::move(root)), bundle_(std::move(bundle)), home_(root_ / "home"), identity_(std::move(identity)) {}

CoreTestBundle CoreTestBundle::create(const std::filesystem::path& root,
                                      config::testing::FixtureIdentity identity,
                                      const base::Json& extraInfo) {
  config::testing::FixtureBundleOptions options;
  options.extraInfo = extraInfo;
  auto fixture = config::testing::FixtureBundle::create(root, identity, options);
  // The identity given here has to match the one the fixture was made with, since the verbs
  // compare the bundle identifier with the product's namespace.
  CoreTestBundle bundle(root, fixture.path(),
                        identity == config::testing::FixtureIdentity::test
                            ? config::DesktopProductIdentity::test()
                            : config::DesktopProductIdentity::production());
  // copy_file does not create missing parent folders.
  std::filesystem::create_directories(bundle.kestrel().parent_path());
  std::filesystem::path built = TESSEL_STANDIN_BIN_DIR;
  // A real copy and not a link, because the resource check accepts only a regular file here.
  // copy_file throws when the target exists, so an executable already in place is not overwritten.
  std::filesystem::copy_file(built / "kestrel", bundle.kestrel());
  std::filesystem::copy_file(built / "cloudflared", bundle.cloudflared());
  // Two entries, so a bootstrap from this folder reports "(2)".
  writePrivate(bundle.paths().coreSkillsDirectory() / "manifest.json",
               R"({"schema_version":1,"skills":[{"name":"office"},{"name":"browser"}]})");
  std::filesystem::create_directories(bundle.home_);
  standins::recordCallsIn(bundle.standinState());
  return bundle;
}

std::filesystem::path CoreTestBundle::kestrel() const { return bundle_ / "Contents" / "Helpers" / "kestrel"; }

std::filesystem::path CoreTestBundle::cloudflared() const {
  return bundle_ / "Contents" / "Helpers" / "cloudflared";
}

// Assembled afresh on each call from the same three members, so the caller gets a value of its
// own.
config::AppPaths CoreTestBundle::paths() const { return config::AppPaths{home_, bundle_, identity_}; }

std::filesystem::path CoreTestBundle::standinState() const { return home_ / ".tessel-standins"; }

// Replaces the whole file and does not merge: a knob set by an earlier call is gone unless it is
// passed again. The atomic write lets knobs change while a Core runs without it reading half a
// file.
void CoreTestBundle::setKnobs(const base::Json& knobs) const {
  platform::writeFileAtomically(bundle_ / "Contents" / "Resources" / "standin.json", base::writeJson(knobs),
                                {.mode = 0644, .syncToDisk = false, .createParents = true});
}

void CoreTestBundle::writeConfiguration(const std::map<std::string, std::string>& values) const {
  writePrivate(paths().configurationFile(), renderEnvironmentFile(values));
}

void CoreTestBundle::writeTunnelEnvironment(const std::map<std::string, std::string>& values) const {
  writePrivate(paths().tunnelEnvironmentFile(), renderEnvironmentFile(values));
}

std::map<std::string, std::string> CoreTestBundle::environment() const {
  return {{"HOME", home_.string()}, {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"}};
}

platform::ProcessExecution CoreTestBundle::run(const std::vector<std::string>& arguments) const {
  auto overlay = tessel::testing::sanitizerOptionsFor(home_);
  // Set after the sanitizer options, so the test's home wins should they carry a HOME as well.
  overlay["HOME"] = home_.string();
  auto result = platform::LiveProcessRunner().run(kestrel().string(), arguments, overlay, 30.0);
  // Checked once the process has ended, so reports written while it was exiting are caught as
  // well.
  tessel::testing::expectNoSanitizerReports(home_);
  return result;
}

std::unique_ptr<StandinProcess> CoreTestBundle::start(const std::vector<std::string>& arguments,
                                                      const std::string& logName) const {
  // The log goes into the root and not the home folder; two processes of one test need different
  // log names to keep their output apart.
  return std::make_unique<StandinProcess>(kestrel(), arguments, environment(), root_ / logName);
}

// The map is ordered by key, so equal values give identical text: B and A inserted in that order
// still come out with A first. Values are quoted but keys are written as they are, and an empty
// map gives an empty file.
std::string renderEnvironmentFile(const std::map<std::string, std::string>& values) {
  std::string text;
  for (const auto& [key, value] : values) text += key + "=" + config::shellQuotedValue(value) + "\n";
  return text;
}

}  // namespace tessel::standins::testing
