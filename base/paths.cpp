/*
 * Normalises paths by text, resolves links through the system, and answers small questions about
 * names and entries.
 */
#include "base/paths.h"

#include <stdlib.h>

#include <memory>
#include <string>

namespace tessel::base {
namespace {

std::string withoutTrailingSeparator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::filesystem::path standardisedPath(const std::filesystem::path& path) {
  if (path.empty()) return standardisedPath(".");
  // Normalising keeps a final separator, so "a/b/" would otherwise differ from "a/b".
  return withoutTrailingSeparator(std::filesystem::absolute(path).lexically_normal().string());
}

std::optional<std::filesystem::path> resolvedPath(const std::filesystem::path& path) {
  // Given no buffer, realpath() allocates its result with malloc, so it must be released with
  // free().
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return standardisedPath(resolved.get());
}

bool isPlainPathElement(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool somethingAt(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

}  // namespace tessel::base
