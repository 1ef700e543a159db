/*
 * Gives a path one spelling by text alone, without reading the disk, so that callers can compare
 * paths as strings.
 */
#include "internal/updateplatform/clean_path.h"

#include <filesystem>

namespace tessel::updateplatform {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  // lexically_normal keeps a trailing slash ("/a/b/../" gives "/a/"), which the loop removes.
  std::string cleaned = std::filesystem::path(path).lexically_normal().string();
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  return cleaned.empty() ? "." : cleaned;
}

}  // namespace tessel::updateplatform
