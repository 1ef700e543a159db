/*
 * Looks through the package for two things a reader of the report should know: content that lives
 * outside it, and doughnut charts of a risky shape. Relationship parts are found by name across
 * the whole package, while charts are reached from each slide through its relationships. Findings
 * are appended to the report as they turn up, so those made before a failure stay in it.
 */
#include "pptxcheck/content_scan.h"

#include <string>
#include <vector>

#include "pptxcheck/doughnut_risk.h"
#include "pptxcheck/filled.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/part_path.h"
#include "pptxcheck/quote.h"

namespace tessel::pptxcheck {
namespace {

constexpr std::string_view kRelsSuffix = ".rels";

// The part whose relationships the relationship part `rels` holds ("" for the package).
std::string sourceOf(const std::string& rels) {
  // Undoes the naming of relationship parts: "ppt/slides/_rels/slide1.xml.rels" loses its suffix
  // and its "_rels" folder and becomes "ppt/slides/slide1.xml".
  std::string folder = pathFolder(rels);
  if (pathLastElement(folder) != "_rels") throw Error(withQuoted(kAmbiguousRelationshipPart, rels));
  if (rels == "_rels/.rels") return "";
  std::string last = pathLastElement(rels);
  last.resize(last.size() - kRelsSuffix.size());
  return joinPath({pathFolder(folder), last});
}

void scanExternalRelationships(Package& package, Report& report) {
  for (const std::string& name : package.partNames()) {
    if (name.size() < 5 || !name.ends_with(kRelsSuffix)) continue;
    std::string source = sourceOf(name);
    for (const auto& [id, relationship] : package.relationships(source)) {
      if (!relationship.External || relationship.Type == ooxml::kHyperlinkType) continue;
      // The inner call fills in the source part and the outer one the relationship ID.
      report.limitations.push_back(filled(filled(kExternalContentLimitation, source), id));
    }
  }
}

Risk doughnutRisk(std::int64_t page, const std::string& chartPart) {
  return {page, chartPart, kDoughnutRiskCode,
          std::vector<std::string>(std::begin(kDoughnutRiskFacts), std::end(kDoughnutRiskFacts)),
          kDoughnutRiskMessage};
}

void scanCharts(Package& package, const Slide& slide, Report& report) {
  // Kept in a local because descendants returns pointers into this tree.
  XmlNode root = package.xml(slide.part);
  auto relationships = package.relationships(slide.part);
  for (const XmlNode* chart : root.descendants(ooxml::c("chart"))) {
    auto found = relationships.find(std::string(chart->attribute(ooxml::r("id"))));
    // A chart reference that leads nowhere, to another type or outside the package stops the scan
    // with an error; it is not skipped.
    if (found == relationships.end() || found->second.Type != ooxml::kChartType ||
        found->second.External) {
      throw Error(kUnsupportedChartRelationship);
    }
    XmlNode chartRoot = package.xml(found->second.Target);
    // One chart part can add several risks for the same page, one for each matching doughnut.
    for (const XmlNode* doughnut : chartRoot.descendants(ooxml::c("doughnutChart"))) {
      if (matchesDoughnut(*doughnut)) {
        report.risks.push_back(doughnutRisk(slide.page, found->second.Target));
      }
    }
  }
}

}  // namespace

void scan(Package& package, Report& report) {
  scanExternalRelationships(package, report);
  for (const Slide& slide : report.slides) scanCharts(package, slide, report);
}

}  // namespace tessel::pptxcheck
