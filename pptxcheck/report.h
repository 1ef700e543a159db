#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessel::pptxcheck {

// The slide size in English Metric Units; 0 and 0 until read.
struct Canvas {
  std::int64_t width_emu = 0;
  std::int64_t height_emu = 0;
  bool operator==(const Canvas&) const = default;
};

// One slide: its 1-based page, its id attribute and its part name.
struct Slide {
  std::int64_t page = 0;
  std::string id;
  std::string part;
  bool operator==(const Slide&) const = default;
};

// One run of the office tool.
struct CommandResult {
  std::string name;
  std::string status;
  std::int64_t exit_code = -1;
  std::optional<bool> native_success;  // written only when present
  std::string stdout_path;
  std::string stderr_path;
  bool truncated = false;
  bool timed_out = false;
  std::string error;  // written only when not empty
  std::int64_t warnings_count = 0;
  bool operator==(const CommandResult&) const = default;
};

// One captured page image.
struct PageImage {
  std::int64_t page = 0;
  std::string part;
  std::string path;
  std::string sha256;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PageImage&) const = default;
};

// One rendering risk found in a chart.
struct Risk {
  std::int64_t page = 0;
  std::string chart_part;
  std::string code;
  std::vector<std::string> xml_facts;
  std::string message;
  bool operator==(const Risk&) const = default;
};

// Everything one check learned; written once as check.json.
struct Report {
  std::string helper_version = "1.0.0";
  std::string cli_version;
  std::string source;
  std::string snapshot;
  std::string source_sha256;
  std::string snapshot_sha256;
  bool source_unchanged = false;
  bool snapshot_unchanged = false;
  bool completed = false;
  std::vector<std::string> errors;
  Canvas canvas;
  std::vector<Slide> slides;
  std::vector<std::int64_t> requested_pages;
  std::vector<CommandResult> commands;
  std::vector<PageImage> images;
  std::vector<std::string> limitations;
  std::vector<Risk> risks;
  bool operator==(const Report&) const = default;
};

// The report's exact bytes: keys in field order, two-space indentation, invalid UTF-8 as U+FFFD,
// "<", ">", "&", U+2028 and U+2029 as \u escapes, then one line feed.
std::string reportJson(const Report& report);

// Writes reportJson(report) to a new file at `path` (created 0600, never over an existing file or
// through a symbolic link), flushed to disk. Throws Error.
void writeReport(const std::string& path, const Report& report);

}  // namespace tessel::pptxcheck
