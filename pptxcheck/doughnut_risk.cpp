/*
 * Decides from the XML alone whether a doughnut chart has the risky shape. The tests go from the
 * series and its colours down to its numbers, and the first that fails settles the answer as no.
 * Malformed or ambiguous markup thus counts as no match and raises no error.
 */
#include "pptxcheck/doughnut_risk.h"

#include <set>
#include <vector>

#include "pptxcheck/error.h"
#include "pptxcheck/numbers.h"
#include "pptxcheck/ooxml_names.h"

namespace tessel::pptxcheck {
namespace {

using ooxml::c;

// Any of these on a point counts as its own fill, "noFill" included, since that too overrides the
// series colour.
constexpr const char* kPointFills[] = {"solidFill", "gradFill", "pattFill",
                                       "blipFill",  "noFill",   "grpFill"};

// Null stands for both none and several, so a repeated element is treated like a missing one.
const XmlNode* onlyChild(const XmlNode& parent, XmlName name) {
  auto found = parent.childrenNamed(name);
  return found.size() == 1 ? found.front() : nullptr;
}

bool varyColorsOn(const XmlNode& doughnut) {
  const XmlNode* vary = onlyChild(doughnut, c("varyColors"));
  if (!vary || !vary->hasAttribute({"", "val"})) return false;
  std::string_view value = vary->attribute("val");
  return value == "1" || value == "true";
}

bool anyPointFilled(const XmlNode& series) {
  for (const XmlNode* point : series.childrenNamed(c("dPt"))) {
    for (const char* fill : kPointFills) {
      if (hasFill(*point, fill)) return true;
    }
  }
  return false;
}

// Literal numbers and cached references are counted together: one numLit beside one numCache makes
// two containers, and so gives null.
const XmlNode* onlyNumbers(const XmlNode& values) {
  std::vector<const XmlNode*> containers = values.childrenNamed(c("numLit"));
  for (const XmlNode* reference : values.childrenNamed(c("numRef"))) {
    for (const XmlNode* cache : reference->childrenNamed(c("numCache"))) {
      containers.push_back(cache);
    }
  }
  return containers.size() == 1 ? containers.front() : nullptr;
}

// Requires as many points as ptCount says, each index from 0 to n - 1 and none repeated, so
// together they cover the whole range. With ptCount 3, the indexes 2, 0, 1 pass, while 0, 1, 1
// fail at the second 1.
bool wellFormedPoints(const XmlNode& numbers) {
  const XmlNode* count = onlyChild(numbers, c("ptCount"));
  if (!count) return false;
  std::int64_t n = 0;
  // The parse runs first, so n is compared only once it has been read; a single point is too few.
  if (failureOf([&] { n = parseInteger(count->attribute("val")); }) || n <= 1) return false;
  auto points = numbers.childrenNamed(c("pt"));
  if (static_cast<std::int64_t>(points.size()) != n) return false;
  std::set<std::int64_t> seen;
  for (const XmlNode* point : points) {
    std::int64_t index = -1;
    if (failureOf([&] { index = parseInteger(point->attribute("idx")); })) return false;
    if (index < 0 || index >= n || !seen.insert(index).second) return false;
    const XmlNode* value = onlyChild(*point, c("v"));
    // failureOf is used as a test here: an Error from the parser means the text is not a finite
    // number.
    if (!value || failureOf([&] { parseFiniteDouble(value->text); })) return false;
  }
  return true;
}

}  // namespace

bool hasFill(const XmlNode& element, std::string_view fill) {
  for (const XmlNode* properties : element.childrenNamed(c("spPr"))) {
    if (!properties->childrenNamed({ooxml::kDrawingNs, fill}).empty()) return true;
  }
  return false;
}

bool matchesDoughnut(const XmlNode& doughnut) {
  const XmlNode* series = onlyChild(doughnut, c("ser"));
  if (!series || !varyColorsOn(doughnut)) return false;
  if (!hasFill(*series, "solidFill") || anyPointFilled(*series)) return false;
  const XmlNode* values = onlyChild(*series, c("val"));
  if (!values) return false;
  const XmlNode* numbers = onlyNumbers(*values);
  return numbers && wellFormedPoints(*numbers);
}

}  // namespace tessel::pptxcheck
