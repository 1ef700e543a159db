/*
 * Builds a small app bundle on disk, writes launch agent plists into it and polls for the JSON
 * report a started job leaves behind. The report path is derived from the bundle's parent folder
 * and the label, so the plist writer and a waiting test reach the same file independently. The
 * bundle has to be laid out first, because writing the plist does not create its folder.
 */
#include "standins/tessel-launchd/tests/test_bundle.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "platform/plist_writer.h"

namespace tessel::standins::launchd {

namespace fs = std::filesystem;

fs::path makeTestBundle(const fs::path& folder, const std::string& name) {
  fs::path bundle = folder / name;
  fs::create_directories(bundle / "Contents" / "Helpers");
  fs::create_directories(bundle / "Contents" / "Library" / "LaunchAgents");
  fs::copy_file(TESSEL_LAUNCHD_TEST_JOB, bundle / kTestJobProgram,
                fs::copy_options::overwrite_existing);
  return bundle;
}

fs::path writeTestAgent(const fs::path& bundle, const std::string& label,
                        const base::Json& overrides) {
  base::Json dictionary = {
      {"Label", label},
      {"BundleProgram", kTestJobProgram},
      {"ProgramArguments", {"test-job"}},
      {"RunAtLoad", true},
      {"EnvironmentVariables", {{"TEST_JOB_REPORT", reportFile(bundle, label).string()}}},
  };
  // Overrides replace whole top-level values: an EnvironmentVariables override that lacks
  // TEST_JOB_REPORT drops it, and the test job then writes no report.
  for (const auto& [key, value] : overrides.items()) {
    if (value.is_null()) {
      dictionary.erase(key);
    } else {
      dictionary[key] = value;
    }
  }
  fs::path plist = bundle / "Contents" / "Library" / "LaunchAgents" / (label + ".plist");
  std::ofstream(plist) << platform::writePlistXml(dictionary);
  return plist;
}

fs::path reportFile(const fs::path& bundle, const std::string& label) {
  fs::create_directories(bundle.parent_path() / "reports");
  return bundle.parent_path() / "reports" / (label + ".json");
}

std::optional<base::Json> waitForReport(const fs::path& file, std::optional<pid_t> pid,
                                        std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::ifstream in(file);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      try {
        base::Json report = base::parseJson(text.str());
        // A report left by an earlier start under the same label carries another pid, so polling
        // goes on past it.
        if (!pid || base::int64Member(report, "pid") == *pid) return report;
      } catch (const base::JsonError&) {
      }
    }
    // Tested after the read, so even a zero timeout gets one attempt.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessel::standins::launchd
