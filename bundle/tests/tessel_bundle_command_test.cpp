// Runs the tessel-bundle program as the build does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "bundle/bundle_files.h"
#include "bundle/tessel_bundle_command.h"
#include "bundle/tests/assembled_bundle_fixture.h"
#include "config/deployment_metadata.h"
#include "platform/info_plist.h"
#include "platform/process_runner.h"
#include "tessel_build_config.h"

namespace tessel::bundle {
namespace {

namespace fs = std::filesystem;

// Starts the built program as a separate process, so option parsing, exit status and printed
// messages are tested together with the assembly.
class TesselBundleCommandTest : public ::testing::Test {
 protected:
  // A complete set of options that the refusal cases shorten or extend. The order matters:
  // AFailedAssemblyExitsOne replaces the version's value by its position, index 5. The source
  // folder is the temporary folder, so no commit is found there.
  std::vector<std::string> validArguments() const {
    return {"--destination",     destination().string(),
            "--identity",        "test",
            "--version",         "2.0.1",
            "--server-origin",   TESSEL_TEST_SERVER_ORIGIN,
            "--source-dir",      fixture.folder.path().string(),
            "--standin-bin-dir", fixture.binDir.string(),
            "--helper-bin-dir",  fixture.helperBinDir.string()};
  }
  fs::path destination() const { return fixture.folder.path() / "Tessel Test.app"; }
  platform::ProcessExecution run(const std::vector<std::string>& arguments) const {
    return platform::LiveProcessRunner().run(TESSEL_BUNDLE_COMMAND_PATH, arguments, {},
                                             std::nullopt);
  }

  testing::AssemblyFixture fixture;
};

TEST_F(TesselBundleCommandTest, AssemblesTheBundleItIsGiven) {
  fs::path knobs = fixture.folder.path() / "knobs.json";
  writeFileIfChanged(knobs, R"({"version":"2.0.0"})", 0644);
  auto arguments = validArguments();
  // Both options are left out of validArguments, so their values in the bundle can come only from
  // here.
  arguments.insert(arguments.end(),
                   {"--tunnel-throttle-interval", "7", "--standin-knobs", knobs.string()});
  auto result = run(arguments);
  ASSERT_EQ(result.status, 0) << result.output;
  // Success is silent; any text would show up in the output of the build.
  EXPECT_EQ(result.output, "");

  auto info = platform::readInfoPlist(destination() / "Contents" / "Info.plist");
  auto record = config::TesselDeploymentMetadata::parse(info);
  // The temporary folder is no checkout.
  EXPECT_EQ(record.sourceCommit, std::string(40, '0'));
  EXPECT_EQ(record.productVersion, "2.0.1");
  auto tunnel = platform::readInfoPlist(destination() / "Contents" / "Library" / "LaunchAgents" /
                                        "app.tessel.test.tunnel.plist");
  EXPECT_EQ(tunnel["ThrottleInterval"], 7);
  // The knobs are written as compact JSON with a line break at the end, which the input did not
  // have.
  EXPECT_EQ(readWholeFile(destination() / "Contents" / "Resources" / "standin.json"),
            "{\"version\":\"2.0.0\"}\n");
}

TEST_F(TesselBundleCommandTest, RefusesArgumentsItDoesNotAccept) {
  // Removes an option together with its value. The option must be among the valid arguments, since
  // two elements are erased from where it is found.
  auto without = [&](const std::string& option) {
    auto arguments = validArguments();
    auto found = std::find(arguments.begin(), arguments.end(), option);
    arguments.erase(found, found + 2);
    return arguments;
  };
  // Extra arguments go to the end, so a lone option there has no value following it.
  auto with = [&](std::vector<std::string> extra) {
    auto arguments = validArguments();
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
  };
  // Apart from the empty list and the unknown identity, each case is one step away from a valid
  // command line. The repeated version has the same value as the first, so repetition alone is
  // refused.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"nothing", {}},
      {"no destination", without("--destination")},
      {"no version", without("--version")},
      {"no commit source", without("--source-dir")},
      {"both commit sources", with({"--source-commit", std::string(40, 'a')})},
      {"unknown option", with({"--sign", "-"})},
      {"option without value", with({"--git"})},
      {"option twice", with({"--version", "2.0.1"})},
      {"unknown identity", {"--destination", "x.app", "--identity", "beta"}},
      {"negative interval", with({"--core-throttle-interval", "-1"})},
      {"interval not a number", with({"--tunnel-throttle-interval", "soon"})},
  };
  for (const auto& [name, arguments] : cases) {
    auto result = run(arguments);
    // Usage errors have their own exit status, apart from the 1 of a failed assembly.
    EXPECT_EQ(result.status, kUsageExitStatus) << name << ": " << result.output;
    EXPECT_NE(result.output.find("tessel-bundle: "), std::string::npos) << name;
  }
  // Checked once after the loop, since no case may get as far as writing.
  EXPECT_FALSE(fs::exists(destination()));
}

TEST_F(TesselBundleCommandTest, AFailedAssemblyExitsOne) {
  auto arguments = validArguments();
  // Index 5 is the value after --version. The option parser lets "2.0" through and the assembly
  // refuses it, hence status 1 and not the usage status.
  arguments[5] = "2.0";
  auto result = run(arguments);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("three dot-separated numbers"), std::string::npos) << result.output;

  // Each helper is taken from the folder given for its kind.
  for (const fs::path& missing :
       {fixture.helperBinDir / "TesselServiceLauncher", fixture.binDir / "kestrel"}) {
    // Files stay removed between passes, so in the second pass both helpers are missing. The
    // message must then name kestrel, which is copied before the launcher.
    fs::remove(missing);
    result = run(validArguments());
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find(missing.filename().string()), std::string::npos)
        << result.output;
  }
}

}  // namespace
}  // namespace tessel::bundle
