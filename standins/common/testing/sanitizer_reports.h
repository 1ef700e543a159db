#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace tessel::testing {

// Where sanitizer reports of the stand-ins a test runs with HOME `home` go: <home>/sanitizer,
// one file report.<pid> per program that found a fault.
std::filesystem::path sanitizerReportFolder(const std::filesystem::path& home);

// The sanitizer variables (ASAN_OPTIONS, UBSAN_OPTIONS) for a program run with HOME `home`: this
// process's options with their log_path, if any, replaced by one into
// sanitizerReportFolder(home). Creates that folder, since a sanitizer cannot write into a missing
// one.
std::map<std::string, std::string> sanitizerOptionsFor(const std::filesystem::path& home);

// Adds a test failure for each report in sanitizerReportFolder(home), naming the file and its
// first lines.
void expectNoSanitizerReports(const std::filesystem::path& home);

}  // namespace tessel::testing
