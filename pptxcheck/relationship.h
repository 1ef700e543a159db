#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pptxcheck/xml_node.h"

namespace tessel::pptxcheck {

// One entry of a relationship part. Target is the resolved part name of an internal
// relationship, the text as written for an external one.
struct Relationship {
  std::string ID;
  std::string Type;
  std::string Target;
  bool External = false;
  bool operator==(const Relationship&) const = default;
};

// The relationship part of part `part`: "_rels/.rels" for the package itself (""), otherwise
// the part's folder, "_rels" and its last element with ".rels", cleaned.
std::string relationshipPartName(std::string_view part);

// The relationships of part `source` from the root of its relationship part, by ID. Throws
// Error: "unsupported relationship namespace" for another root, "missing or duplicate
// relationship ID", and resolveTarget's failures.
std::map<std::string, Relationship> relationshipsOf(const XmlNode& root, std::string_view source);

// The part name an internal target `target` of part `source` ("" for the package) points to.
// Throws Error: the URI's own failures, "unsupported internal relationship %q" (a scheme,
// authority, query or fragment, a backslash, an empty path), "relationship escapes package: %q".
std::string resolveTarget(std::string_view source, std::string_view target);

}  // namespace tessel::pptxcheck
