/*
 * Builds small presentation packages in memory for tests. The free functions each return the XML
 * of one part, and PptxBuilder keeps the parts in a map from part name to content, which entries
 * and write turn into a ZIP archive. Adding a chart records it in slideCharts and then regenerates
 * that slide and its relationship part from the record. Values are pasted into the XML without
 * escaping, so callers must pass text that is already valid there, or broken on purpose.
 */
#include "pptxcheck/testing/pptx_builder.h"

#include "pptxcheck/ooxml_names.h"

namespace tessel::pptxcheck::testing {
namespace {

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

std::string slidePart(int slide) { return "ppt/slides/slide" + std::to_string(slide) + ".xml"; }

std::string slideRelsPart(int slide) {
  return "ppt/slides/_rels/slide" + std::to_string(slide) + ".xml.rels";
}

}  // namespace

std::string relationshipsXml(const std::vector<RelationshipSpec>& relationships) {
  std::string xml = kDeclaration + "<Relationships xmlns=\"" + ooxml::kPackageRelationshipsNs +
                    "\">";
  for (const auto& r : relationships) {
    xml += "<Relationship Id=\"" + r.id + "\" Type=\"" + r.type + "\" Target=\"" + r.target + "\"";
    // TargetMode is written only on request; without it, the package format treats the target as
    // internal.
    if (!r.targetMode.empty()) xml += " TargetMode=\"" + r.targetMode + "\"";
    xml += "/>";
  }
  return xml + "</Relationships>";
}

std::string presentationXml(const std::string& cx, const std::string& cy,
                            const std::vector<SlideEntry>& slides) {
  std::string xml = kDeclaration + "<p:presentation xmlns:p=\"" + ooxml::kPresentationNs +
                    "\" xmlns:r=\"" + ooxml::kRelationshipsNs + "\"><p:sldIdLst>";
  for (const auto& slide : slides) {
    xml += "<p:sldId id=\"" + slide.id + "\" r:id=\"" + slide.rid + "\"/>";
  }
  // The sizes are strings so that a test can also give values that are not numbers.
  return xml + "</p:sldIdLst><p:sldSz cx=\"" + cx + "\" cy=\"" + cy + "\"/></p:presentation>";
}

std::string slideXml(const std::vector<std::string>& chartRids) {
  std::string xml = kDeclaration + "<p:sld xmlns:p=\"" + ooxml::kPresentationNs +
                    "\" xmlns:a=\"" + ooxml::kDrawingNs + "\" xmlns:r=\"" +
                    ooxml::kRelationshipsNs + "\"><p:cSld><p:spTree>";
  // The chart namespace is declared on each c:chart, so every frame carries its own declaration.
  // An empty list gives a slide with an empty shape tree.
  for (const auto& rid : chartRids) {
    xml += "<p:graphicFrame><a:graphic><a:graphicData><c:chart xmlns:c=\"" +
           std::string(ooxml::kChartNs) + "\" r:id=\"" + rid +
           "\"/></a:graphicData></a:graphic></p:graphicFrame>";
  }
  return xml + "</p:spTree></p:cSld></p:sld>";
}

std::string doughnutChartXml(const DoughnutChart& chart) {
  std::string points;
  for (const auto& [idx, value] : chart.points) {
    points += "<c:pt idx=\"" + idx + "\"><c:v>" + value + "</c:v></c:pt>";
  }
  // ptCount is written as given and not derived from points, so a test can make the two disagree.
  std::string numbers = "<c:ptCount val=\"" + chart.ptCount + "\"/>" + points;
  std::string literal = "<c:numLit>" + numbers + "</c:numLit>";
  std::string reference = "<c:numRef><c:f>Sheet1!$B$2:$B$4</c:f><c:numCache>" + numbers +
                          "</c:numCache></c:numRef>";
  // literalAndReference wins over literal. Both containers hold the same numbers, so only the
  // container differs between these cases.
  std::string values = chart.literalAndReference ? literal + reference
                       : chart.literal           ? literal
                                                : reference;
  std::string series;
  for (int i = 0; i < chart.series; ++i) {
    series += "<c:ser><c:idx val=\"" + std::to_string(i) + "\"/>";
    if (chart.seriesFill) series += "<c:spPr><a:solidFill><a:srgbClr val=\"4472C4\"/></a:solidFill></c:spPr>";
    // The override targets index 1, the second point. pointFill is used as an element name, so
    // "noFill" becomes an empty a:noFill element.
    if (chart.pointFill) {
      series += "<c:dPt><c:idx val=\"1\"/><c:spPr><a:" + *chart.pointFill + "/></c:spPr></c:dPt>";
    }
    series += "<c:val>" + values + "</c:val></c:ser>";
  }
  std::string vary;
  // Three shapes are possible: no element, an element without val, and an element with the given
  // val.
  if (chart.varyColors) {
    vary = chart.varyColorsAttribute ? "<c:varyColors val=\"" + *chart.varyColors + "\"/>"
                                    : "<c:varyColors/>";
  }
  std::string doughnut = "<c:doughnutChart>" + vary + series +
                         "<c:holeSize val=\"50\"/></c:doughnutChart>";
  std::string plot;
  // The same doughnut text is repeated, so several doughnuts have identical series; a count of 0
  // leaves the plot area empty.
  for (int i = 0; i < chart.doughnuts; ++i) plot += doughnut;
  return kDeclaration + "<c:chartSpace xmlns:c=\"" + ooxml::kChartNs + "\" xmlns:a=\"" +
         ooxml::kDrawingNs + "\"><c:chart><c:plotArea>" + plot +
         "</c:plotArea></c:chart></c:chartSpace>";
}

PptxBuilder::PptxBuilder(int slides) {
  parts["[Content_Types].xml"] =
      kDeclaration +
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
  parts["_rels/.rels"] = relationshipsXml(
      {{"rId1", ooxml::kOfficeDocumentType, "ppt/presentation.xml", ""}});
  std::vector<SlideEntry> entries;
  std::vector<RelationshipSpec> relationships;
  for (int i = 1; i <= slides; ++i) {
    std::string rid = "rId" + std::to_string(i);
    // Slide 1 gets id 256, because PresentationML does not allow slide ids below that. The same
    // rid goes into the relationship below, which is what links the entry to its part.
    entries.push_back({std::to_string(255 + i), rid});
    relationships.push_back({rid, ooxml::kSlideType, "slides/slide" + std::to_string(i) + ".xml", ""});
    parts[slidePart(i)] = slideXml({});
  }
  parts["ppt/presentation.xml"] = presentationXml("12192000", "6858000", entries);
  parts["ppt/_rels/presentation.xml.rels"] = relationshipsXml(relationships);
}

std::string PptxBuilder::addChart(int slide, const std::string& chartXml) {
  // The counter covers the whole package, so charts on different slides get different part names.
  std::string part = "ppt/charts/chart" + std::to_string(++charts) + ".xml";
  parts[part] = chartXml;
  referChart(slide, part);
  return part;
}

void PptxBuilder::referChart(int slide, const std::string& chartPart) {
  auto& charts = slideCharts[slide];
  // The number is taken before the entry is added: the first chart on a slide is rId1, the second
  // rId2. Numbering restarts on each slide, as relationship ids are local to their part. The local
  // charts hides the member counter of that name.
  charts.emplace_back("rId" + std::to_string(charts.size() + 1), chartPart);
  rewriteSlide(slide);
}

void PptxBuilder::rewriteSlide(int slide) {
  std::vector<std::string> rids;
  std::vector<RelationshipSpec> relationships;
  for (const auto& [rid, part] : slideCharts[slide]) {
    rids.push_back(rid);
    // Drops the 11 characters of "ppt/charts/", so "ppt/charts/chart1.xml" becomes
    // "../charts/chart1.xml", relative to the slide's folder. The chart part must therefore lie in
    // that folder.
    relationships.push_back({rid, ooxml::kChartType, "../charts/" + part.substr(11), ""});
  }
  // Replaces both parts completely, so a test's own edits to this slide must come after its last
  // chart is added.
  parts[slidePart(slide)] = slideXml(rids);
  parts[slideRelsPart(slide)] = relationshipsXml(relationships);
}

std::vector<ZipEntry> PptxBuilder::entries() const {
  std::vector<ZipEntry> entries;
  // The map is sorted by name, so "[Content_Types].xml" comes before "_rels/.rels" and the "ppt/"
  // parts.
  for (const auto& [name, content] : parts) {
    ZipEntry entry;
    entry.name = name;
    entry.data = content;
    entries.push_back(entry);
  }
  return entries;
}

void PptxBuilder::write(const std::filesystem::path& path) const { writeZip(path, entries()); }

}  // namespace tessel::pptxcheck::testing
