#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/app_paths.h"
#include "config/testing/fixture_bundle.h"
#include "platform/process_runner.h"
#include "standins/kestrel/testing/standin_process.h"

namespace tessel::standins::testing {

// An app bundle carrying this build's stand-in Core, laid out by a test in a folder of its own,
// with the home folder its Core runs with. Nothing here is shared with another test.
class CoreTestBundle {
 public:
  // Lays out under `root`: the fixture bundle of `identity` (Info.plist with `extraInfo` laid
  // over the deployment record), Contents/Helpers/kestrel and Contents/Helpers/cloudflared copied
  // from the build's stand-in folder, Contents/Resources/core-skills/manifest.json, and an empty
  // home folder root/home.
  static CoreTestBundle create(const std::filesystem::path& root,
                               config::testing::FixtureIdentity identity = config::testing::FixtureIdentity::test,
                               const base::Json& extraInfo = base::Json::object());

  // The "<X>.app" folder.
  const std::filesystem::path& bundle() const { return bundle_; }
  // Contents/Helpers/kestrel.
  std::filesystem::path kestrel() const;
  // Contents/Helpers/cloudflared, the copy `component install` takes.
  std::filesystem::path cloudflared() const;
  // The home folder the Core runs with.
  const std::filesystem::path& home() const { return home_; }
  // The product's paths for this home and bundle.
  config::AppPaths paths() const;
  // home/.tessel-standins: calls.jsonl and knobs.json.
  std::filesystem::path standinState() const;

  // Replaces Contents/Resources/standin.json atomically (a reader sees the old or the new file).
  void setKnobs(const base::Json& knobs) const;
  // Writes kestrel.env in the private folder (0600, folder 0700), one KEY='value' line per entry.
  void writeConfiguration(const std::map<std::string, std::string>& values) const;
  // Writes cloudflared.env in the private folder the same way.
  void writeTunnelEnvironment(const std::map<std::string, std::string>& values) const;

  // The environment a launchd job of this Core gets: HOME and a fixed PATH.
  std::map<std::string, std::string> environment() const;
  // Runs the bundle's kestrel with `arguments` to its end (HOME and the sanitizer options into
  // it laid over the test's environment), standard output and error together. Each sanitizer
  // report in the home folder then fails the running test.
  platform::ProcessExecution run(const std::vector<std::string>& arguments) const;
  // Starts the bundle's kestrel with `arguments` and environment(), its output in
  // root/<logName>; a StandinProcess, so its sanitizer reports fail the test too.
  std::unique_ptr<StandinProcess> start(const std::vector<std::string>& arguments,
                                        const std::string& logName) const;

 private:
  CoreTestBundle(std::filesystem::path root, std::filesystem::path bundle, config::DesktopProductIdentity identity);

  std::filesystem::path root_;
  std::filesystem::path bundle_;
  std::filesystem::path home_;
  config::DesktopProductIdentity identity_;
};

// The text of a KEY=VALUE file with one KEY='value' line per entry.
std::string renderEnvironmentFile(const std::map<std::string, std::string>& values);

}  // namespace tessel::standins::testing
