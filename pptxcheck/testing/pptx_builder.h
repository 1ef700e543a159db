#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pptxcheck/testing/zip_writer.h"

namespace tessel::pptxcheck::testing {

// One Relationship element; an empty targetMode leaves the attribute out.
struct RelationshipSpec {
  std::string id;
  std::string type;
  std::string target;
  std::string targetMode;
};

// One p:sldId element.
struct SlideEntry {
  std::string id;
  std::string rid;
};

// A relationship part holding `relationships` in order.
std::string relationshipsXml(const std::vector<RelationshipSpec>& relationships);

// The main presentation part: p:sldSz with cx and cy, p:sldIdLst with `slides`.
std::string presentationXml(const std::string& cx, const std::string& cy,
                            const std::vector<SlideEntry>& slides);

// A slide with one c:chart element (inside a graphic frame) per relationship ID.
std::string slideXml(const std::vector<std::string>& chartRids);

// A doughnut chart; the defaults give the risky shape, each knob breaks one condition.
struct DoughnutChart {
  std::optional<std::string> varyColors = "1";  // none: no c:varyColors element
  bool varyColorsAttribute = true;               // false: c:varyColors without val
  int series = 1;
  bool seriesFill = true;                   // c:spPr/a:solidFill on the series
  std::optional<std::string> pointFill;     // a c:dPt with this DrawingML fill
  std::string ptCount = "3";
  std::vector<std::pair<std::string, std::string>> points = {{"0", "1"}, {"1", "2"}, {"2", "3"}};
  bool literal = false;          // c:numLit in place of c:numRef/c:numCache
  bool literalAndReference = false;  // both containers under c:val
  int doughnuts = 1;             // c:doughnutChart elements in the plot area
};
std::string doughnutChartXml(const DoughnutChart& chart);

// A valid presentation package, part by part; tests change, add or remove parts before writing.
struct PptxBuilder {
  // `slides` slides ppt/slides/slideN.xml with ids 256, 257, ... and presentation rIds rId1...
  explicit PptxBuilder(int slides);

  // Adds chart part ppt/charts/chartN.xml holding `chartXml` and a c:chart element on slide
  // `slide` (1-based) referring to it; returns the chart's part name.
  std::string addChart(int slide, const std::string& chartXml);
  // Adds another c:chart element on `slide` referring to the chart part `chartPart`.
  void referChart(int slide, const std::string& chartPart);

  std::vector<ZipEntry> entries() const;
  void write(const std::filesystem::path& path) const;

  std::map<std::string, std::string> parts;
  // The charts each slide refers to, in order, by relationship: (rId, chart part).
  std::map<int, std::vector<std::pair<std::string, std::string>>> slideCharts;
  int charts = 0;

 private:
  void rewriteSlide(int slide);
};

}  // namespace tessel::pptxcheck::testing
