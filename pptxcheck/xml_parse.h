#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "pptxcheck/xml_node.h"

namespace tessel::pptxcheck {

// No tree is deeper than this, nor holds more elements than that.
inline constexpr std::size_t kXmlDepthLimit = 256;
inline constexpr std::size_t kXmlElementLimit = 1048576;

// The names of parsed trees, each kept once; the views it hands out live as long as it does.
class XmlNamePool {
 public:
  // `name` kept once.
  std::string_view intern(std::string_view name);

  // The name a parser reports as "namespace<separator>local" (or "local" alone), split, both
  // parts interned; each distinct report is split only once.
  XmlName qualified(std::string_view reported, char separator);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
  std::unordered_map<std::string, XmlName, Hash, std::equal_to<>> reported_;
};

// Parses `content`, the UTF-8 bytes of part `part` (a leading byte order mark is dropped), into
// its root element with expat, names interned in `names`. Only the predefined entities and
// character references are known; attributes a DTD would add are not. Throws Error: the
// parser's own failures, a declared encoding other than UTF-8, an entity declaration or an
// unknown entity as "parse %q: ..." (the part's name); "XML nesting exceeds 256", "XML element
// count exceeds 1048576", "multiple XML roots", "text outside XML root" and "empty XML" bare.
XmlNode parseXml(std::string_view content, std::string_view part, XmlNamePool& names);

}  // namespace tessel::pptxcheck
