/*
 * Cleans, splits and joins slash-separated part names as plain text; the folder and join functions
 * finish through cleanPath, so their results have one normal form.
 */
#include "pptxcheck/part_path.h"

#include <vector>

namespace tessel::pptxcheck {

std::string cleanPath(std::string_view path) {
  bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  std::size_t leadingParents = 0;  // ".." elements a relative path cannot drop
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(at, end - at);
    at = end + 1;
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      // Only elements above the leading ".." run can be dropped. "../a/../../b" keeps "..", adds
      // and drops "a", then keeps a second "..", giving "../../b".
      kept.push_back(element);
    } else if (kept.size() > leadingParents) {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);
      ++leadingParents;
    }
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string pathFolder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash stays in the text so that "/a" gives "/"; without it the empty rest would clean to
  // ".".
  return cleanPath(path.substr(0, slash + 1));
}

std::string pathLastElement(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view element : elements) {
    if (element.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += element;
  }
  // cleanPath would turn an empty text into ".", hence the separate case.
  return joined.empty() ? "" : cleanPath(joined);
}

}  // namespace tessel::pptxcheck
