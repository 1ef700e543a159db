#pragma once

#include <filesystem>
#include <system_error>

namespace tessel::app {

// Something (a file, a folder, a link, dangling or not) is at `path`.
inline bool somethingAt(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace tessel::app
