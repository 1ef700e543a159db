#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessel::pptxcheck {

// An element or attribute name: namespace URI (empty for none) and local name. The prefix a
// document uses plays no part. A parsed tree's names view text interned by its package.
struct XmlName {
  std::string_view space;
  std::string_view local;
  bool operator==(const XmlName&) const = default;
};

struct XmlAttribute {
  XmlName name;
  std::string value;
};

// One element: its name, its attributes and child elements in document order, and the
// character data directly inside it (not inside its children), white space included.
struct XmlNode {
  XmlName name;
  std::vector<XmlAttribute> attrs;
  std::vector<XmlNode> children;
  std::string text;

  // The value of the first attribute with this name; empty when there is none.
  std::string_view attribute(XmlName attributeName) const;
  // The same for an attribute without a namespace.
  std::string_view attribute(std::string_view local) const;
  // Whether an attribute with this name is present.
  bool hasAttribute(XmlName attributeName) const;

  // The direct children with this name, in document order.
  std::vector<const XmlNode*> childrenNamed(XmlName childName) const;

  // The matching elements below this one (never itself): first its matching children in
  // document order, then each child's matching descendants found the same way.
  std::vector<const XmlNode*> descendants(XmlName descendantName) const;
};

}  // namespace tessel::pptxcheck
