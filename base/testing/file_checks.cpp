/*
 * Helps tests prepare and inspect real files, reporting some failures straight to the running
 * test.
 */
#include "base/testing/file_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tessel::testing {

mode_t modeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& file, std::string_view content) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void writeFile(const std::filesystem::path& file, std::string_view content, mode_t mode) {
  // The content goes first, since a mode without write permission could bar opening the file.
  writeFile(file, content);
  // ASSERT_EQ leaves only this function, so the calling test goes on after a failure.
  ASSERT_EQ(::chmod(file.c_str(), mode), 0) << file;
}

std::set<std::string> entriesOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With an error code, a failed open gives an end iterator instead of throwing, and the loop does
  // not run.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename());
  }
  return names;
}

}  // namespace tessel::testing
