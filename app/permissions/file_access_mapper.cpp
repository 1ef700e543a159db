#include "app/permissions/file_access_mapper.h"

#include <string>

namespace tessel::app {
namespace {

// The last component of a file location as Foundation names it: trailing separators dropped,
// "/" for the root itself, empty only for an empty location.
std::string lastPathComponent(const std::filesystem::path& location) {
  std::string text = location.string();
  std::size_t end = text.find_last_not_of('/');
  if (end == std::string::npos) return text.empty() ? std::string() : std::string("/");
  std::size_t separator = text.find_last_of('/', end);
  std::size_t start = separator == std::string::npos ? 0 : separator + 1;
  return text.substr(start, end + 1 - start);
}

}  // namespace

TesselFileAccess fileAccess(const FileAccessCheck& check) {
  std::string name = lastPathComponent(check.url);
  return TesselFileAccess{name.empty() ? check.title : name, check.url,
                          static_cast<TesselFileAccessState>(check.state), std::nullopt};
}

}  // namespace tessel::app
