#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"

namespace tessel::standins::launchd {

// The test job's path inside a test bundle.
inline constexpr const char* kTestJobProgram = "Contents/Helpers/test-job";

// Lays out "<folder>/<name>" as an app bundle holding a copy of the test job (launchd_test_job)
// at kTestJobProgram, and returns its path.
std::filesystem::path makeTestBundle(const std::filesystem::path& folder,
                                     const std::string& name = "Test Bundle.app");

// Writes Contents/Library/LaunchAgents/<label>.plist into `bundle`: Label, BundleProgram the
// test job, ProgramArguments {"test-job"}, RunAtLoad, and TEST_JOB_REPORT pointing at
// reportFile(bundle, label); then `overrides` laid over these keys (null removes one). Returns
// the plist's path.
std::filesystem::path writeTestAgent(const std::filesystem::path& bundle, const std::string& label,
                                     const base::Json& overrides = base::Json::object());

// Where the test job started for `label` reports how it was started.
std::filesystem::path reportFile(const std::filesystem::path& bundle, const std::string& label);

// The report in `file` once one exists from process `pid` (any pid when none); none after
// `timeout`.
std::optional<base::Json> waitForReport(
    const std::filesystem::path& file, std::optional<pid_t> pid = std::nullopt,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tessel::standins::launchd
