/*
 * Finds the relationship part of a part and turns its XML into a map by ID. Internal targets pass
 * through resolveTarget, which makes them part names inside the package; external ones are kept as
 * written.
 */
#include "pptxcheck/relationship.h"

#include "pptxcheck/error.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/part_path.h"
#include "pptxcheck/quote.h"
#include "pptxcheck/uri_reference.h"

namespace tessel::pptxcheck {

std::string relationshipPartName(std::string_view part) {
  if (part.empty()) return "_rels/.rels";
  // "ppt/slides/slide1.xml" gives "ppt/slides/_rels/slide1.xml.rels"; for a part at the root the
  // "." folder is cleaned away.
  return joinPath({pathFolder(part), "_rels", pathLastElement(part) + ".rels"});
}

std::map<std::string, Relationship> relationshipsOf(const XmlNode& root, std::string_view source) {
  if (root.name != ooxml::rel("Relationships")) throw Error(kUnsupportedRelationshipNamespace);
  std::map<std::string, Relationship> found;
  for (const XmlNode* entry : root.childrenNamed(ooxml::rel("Relationship"))) {
    Relationship relationship;
    relationship.ID = entry->attribute("Id");
    // Refusing duplicates here means the emplace below cannot silently drop an entry.
    if (relationship.ID.empty() || found.contains(relationship.ID)) {
      throw Error(kBadRelationshipId);
    }
    relationship.Type = entry->attribute("Type");
    relationship.External = entry->attribute("TargetMode") == "External";
    std::string_view target = entry->attribute("Target");
    relationship.Target = relationship.External ? std::string(target)
                                                : resolveTarget(source, target);
    found.emplace(relationship.ID, std::move(relationship));
  }
  return found;
}

std::string resolveTarget(std::string_view source, std::string_view target) {
  UriReference uri = parseUriReference(target);
  if (!uri.scheme.empty() || uri.hasAuthority || uri.hasQuery || uri.hasFragment ||
      uri.path.find('\\') != std::string::npos || uri.path.empty()) {
    throw Error(withQuoted(kUnsupportedInternalRelationship, target));
  }
  // A leading slash counts from the package root, other paths from the source's folder:
  // "../charts/chart1.xml" in "ppt/slides/slide1.xml" gives "ppt/charts/chart1.xml".
  std::string resolved = uri.path.starts_with('/')
                             ? cleanPath(std::string_view(uri.path).substr(1))
                             : joinPath({source.empty() ? "." : pathFolder(source), uri.path});
  // Cleaning leaves ".." only at the front, so looking at the start is enough. A name such as
  // "..a" passes.
  if (resolved == ".." || resolved.starts_with("../") || resolved.starts_with('/')) {
    throw Error(withQuoted(kRelationshipEscapes, target));
  }
  return resolved;
}

}  // namespace tessel::pptxcheck
