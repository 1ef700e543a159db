/*
 * Checks where the package's main part is, then reads the slide size and the slide list from it.
 * Values are gathered in locals and moved to the result at the end, because the kind of failure
 * decides how much may be handed out. Errors raised on the way are stored in the Layout, so a
 * caller must look at `failure` before using the rest.
 */
#include "pptxcheck/layout.h"

#include <set>
#include <string>

#include "pptxcheck/messages.h"
#include "pptxcheck/numbers.h"
#include "pptxcheck/ooxml_names.h"

namespace tessel::pptxcheck {
namespace {

constexpr const char* kMainPart = "ppt/presentation.xml";

// Every officeDocument relationship of the package must name the one main part, internally.
void checkMainPart(Package& package) {
  int found = 0;
  for (const auto& [id, relationship] : package.relationships("")) {
    if (relationship.Type != ooxml::kOfficeDocumentType) continue;
    // The count is raised last, so a second relationship is refused even when it names the same
    // part as the first.
    if (relationship.External || relationship.Target != kMainPart || ++found > 1) {
      throw Error(kAmbiguousMainPart);
    }
  }
}

const XmlNode& onlyChild(const XmlNode& parent, XmlName name) {
  auto found = parent.childrenNamed(name);
  if (found.size() != 1) throw Error(kAmbiguousSlideSizeOrList);
  return *found.front();
}

Canvas readCanvas(const XmlNode& size) {
  // Both attributes are read before either is judged, so one error can report both. A cx of "0"
  // parses without a failure of its own and is caught by the range test.
  std::optional<std::int64_t> cx, cy;
  std::optional<Error> cxFailure = failureOf([&] { cx = parseInteger(size.attribute("cx")); });
  std::optional<Error> cyFailure = failureOf([&] { cy = parseInteger(size.attribute("cy")); });
  if (!cx || !cy || *cx < 1 || *cy < 1) {
    throwJoined({cxFailure, cyFailure, Error(kInvalidCanvas)});
  }
  return {*cx, *cy};
}

// Appends the slides of the list in order up to the first that is not accepted, whose failure it
// returns. The package's failures are thrown.
std::optional<Error> readSlides(Package& package, const XmlNode& list, std::vector<Slide>& slides) {
  auto relationships = package.relationships(kMainPart);
  std::set<std::string> ids, parts;
  for (const XmlNode* entry : list.childrenNamed(ooxml::p("sldId"))) {
    std::string id(entry->attribute("id"));
    auto found = relationships.find(std::string(entry->attribute(ooxml::r("id"))));
    // The end test must come first, as later terms read the found relationship. The two insertions
    // refuse a repeated id and a second entry for the same part.
    bool accepted = found != relationships.end() && found->second.Type == ooxml::kSlideType &&
                    !found->second.External && package.holds(found->second.Target) &&
                    !id.empty() && ids.insert(id).second &&
                    parts.insert(found->second.Target).second;
    if (!accepted) return Error(kAmbiguousSlide);
    slides.push_back({static_cast<std::int64_t>(slides.size() + 1), id, found->second.Target});
  }
  return std::nullopt;
}

}  // namespace

Layout layout(Package& package) {
  Layout result;
  Canvas canvas;
  std::vector<Slide> slides;
  std::optional<Error> rejected;
  result.failure = failureOf([&] {
    checkMainPart(package);
    // `size` and `list` refer into this tree, so it must outlive them.
    XmlNode root = package.xml(kMainPart);
    if (root.name != ooxml::p("presentation")) throw Error(kUnsupportedPresentationNamespace);
    const XmlNode& size = onlyChild(root, ooxml::p("sldSz"));
    const XmlNode& list = onlyChild(root, ooxml::p("sldIdLst"));
    canvas = readCanvas(size);
    rejected = readSlides(package, list, slides);
    if (rejected) throw *rejected;
    if (slides.empty()) throw Error(kNoSlides);
  });
  if (!result.failure) {
    result.canvas = canvas;
    result.slides = std::move(slides);
  } else if (rejected) {
    // After a bad third entry the first two slides are kept, but the canvas stays at its default.
    result.slides = std::move(slides);
  }
  return result;
}

}  // namespace tessel::pptxcheck
