#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pptxcheck/error.h"
#include "pptxcheck/relationship.h"
#include "pptxcheck/xml_node.h"
#include "pptxcheck/xml_parse.h"

struct zip;

namespace tessel::pptxcheck {

// Limits of reading a package: entries in the archive, bytes of one XML part, and bytes of XML
// over all parses of one package.
inline constexpr std::size_t kZipEntryLimit = 100000;
inline constexpr std::uint64_t kXmlPartLimit = 16 * 1024 * 1024;
inline constexpr std::int64_t kXmlTotalLimit = 128 * 1024 * 1024;

// A presentation package: the ZIP archive of the snapshot, open read-only, with its parts
// indexed by exact entry name. Trees it parses view names it interns, so they are valid while
// the package lives.
class Package {
 public:
  // Opens the ZIP archive at `path` (a regular file, opened without blocking) and indexes every
  // entry that is not a folder. Throws Error: "open PPTX ZIP: %w" (the file, the archive, or
  // more than kZipEntryLimit entries), or the close failure and "ambiguous ZIP part %q" joined
  // for a name that is not clean, holds a backslash, is rooted, leaves the package or repeats an
  // earlier one (ASCII case ignored).
  static Package open(const std::string& path);

  Package(Package&&) noexcept;
  Package& operator=(Package&&) = delete;
  ~Package();

  // Whether the package holds a part of exactly this name.
  bool holds(std::string_view part) const;

  // Every part name, in ascending byte order.
  std::vector<std::string> partNames() const;

  // The root element of the XML part `part`, read and parsed within the limits above. Throws
  // Error ("missing XML part %q", "XML part exceeds 16 MiB: %q", the archive's read failures,
  // "XML parsing limit exceeded", and parseXml's failures).
  XmlNode xml(std::string_view part);

  // The relationships of `part` ("" for the package itself) by ID; empty when the part has no
  // relationship part. Throws Error (xml's failures, "unsupported relationship namespace",
  // "missing or duplicate relationship ID", and resolveTarget's for internal targets).
  std::map<std::string, Relationship> relationships(std::string_view part);

  // Bytes of XML read so far, over every parse (a part parsed twice counts twice).
  std::int64_t xmlBytes() const { return xmlBytes_; }

  // Closes the archive; the failure, if any. Later calls do nothing.
  std::optional<Error> close();

 private:
  Package(zip* archive, std::map<std::string, std::uint64_t> parts);

  std::string readPart(std::uint64_t index);

  zip* archive_;
  std::map<std::string, std::uint64_t, std::less<>> parts_;
  std::int64_t xmlBytes_ = 0;
  std::unique_ptr<XmlNamePool> names_;
};

}  // namespace tessel::pptxcheck
