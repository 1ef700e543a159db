#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tessel::app {

// Whether the app can list a folder, as far as a probe found out.
enum class FileAccessState { notChecked, accessible, denied, missing, unavailable };

// One probed folder: the title it is shown under, where it is, and what the probe found.
struct FileAccessCheck {
  std::string title;
  std::filesystem::path url;
  FileAccessState state = FileAccessState::notChecked;

  bool operator==(const FileAccessCheck&) const = default;
};

// FileAccessState as the window shows it: the same cases in the same order.
enum class TesselFileAccessState { notChecked, accessible, denied, missing, unavailable };

// One row of the window's folder list, identified by its location.
struct TesselFileAccess {
  std::string title;
  std::filesystem::path url;
  TesselFileAccessState state = TesselFileAccessState::notChecked;
  // The translation key of the title, for the standard folders.
  std::optional<std::string> localizedTitleKey;

  bool operator==(const TesselFileAccess&) const = default;
};

// The case name, for logs and test output.
const char* rawValue(FileAccessState state);
const char* rawValue(TesselFileAccessState state);
void PrintTo(FileAccessState state, std::ostream* out);
void PrintTo(TesselFileAccessState state, std::ostream* out);
void PrintTo(const FileAccessCheck& check, std::ostream* out);
void PrintTo(const TesselFileAccess& access, std::ostream* out);

}  // namespace tessel::app
