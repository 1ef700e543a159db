/*
 * Looks up attributes and elements in a parsed tree by namespace and local name, scanning in
 * document order. The element searches return pointers into the tree, which hold only while its
 * nodes are neither moved nor destroyed.
 */
#include "pptxcheck/xml_node.h"

namespace tessel::pptxcheck {
namespace {

// Two passes put nearer matches first: if the first child holds a match and the second child is
// one, the second child comes first.
void collectDescendants(const XmlNode& node, XmlName name, std::vector<const XmlNode*>& found) {
  for (const XmlNode& child : node.children) {
    if (child.name == name) found.push_back(&child);
  }
  for (const XmlNode& child : node.children) collectDescendants(child, name, found);
}

}  // namespace

// An empty result may also be an attribute whose value is empty; `hasAttribute` tells the two
// apart.
std::string_view XmlNode::attribute(XmlName attributeName) const {
  for (const XmlAttribute& attr : attrs) {
    if (attr.name == attributeName) return attr.value;
  }
  return {};
}

std::string_view XmlNode::attribute(std::string_view local) const {
  return attribute(XmlName{"", local});
}

bool XmlNode::hasAttribute(XmlName attributeName) const {
  for (const XmlAttribute& attr : attrs) {
    if (attr.name == attributeName) return true;
  }
  return false;
}

std::vector<const XmlNode*> XmlNode::childrenNamed(XmlName childName) const {
  std::vector<const XmlNode*> found;
  for (const XmlNode& child : children) {
    if (child.name == childName) found.push_back(&child);
  }
  return found;
}

std::vector<const XmlNode*> XmlNode::descendants(XmlName descendantName) const {
  std::vector<const XmlNode*> found;
  collectDescendants(*this, descendantName, found);
  return found;
}

}  // namespace tessel::pptxcheck
