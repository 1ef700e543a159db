/*
 * Checks what the content scan adds to a report: limitations for external relationships and risks
 * for doughnut charts, or a failure when relationships or chart parts do not hold together. Each
 * scan test builds a deck in memory, changes its parts, writes it out and sends it through layout
 * and scan. The last test skips the package and puts single charts straight to the doughnut
 * matcher.
 */
#include "pptxcheck/content_scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "pptxcheck/doughnut_risk.h"
#include "pptxcheck/layout.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/testing/pptx_builder.h"

namespace tessel::pptxcheck {
namespace {

using testing::DoughnutChart;
using testing::PptxBuilder;
using testing::relationshipsXml;

// Serves as a relationship type that is neither a hyperlink nor a chart.
const std::string kImageType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

class PptxContentScan : public ::testing::Test {
 protected:
  // The report after layout and scan of `deck`, or the scan's failure in `failure`.
  Report scanned(const PptxBuilder& deck, std::string* failure = nullptr) {
    // Numbered, because some tests scan several decks in one folder.
    auto path = folder_.path() / ("deck" + std::to_string(++count_) + ".pptx");
    deck.write(path);
    Package package = Package::open(path.string());
    Layout read = layout(package);
    EXPECT_FALSE(read.failure) << read.failure->message();
    Report report;
    // The scan starts from the slides in the report, so layout has to run first and its result has
    // to be handed over.
    report.slides = read.slides;
    auto scanFailure = failureOf([&] { scan(package, report); });
    // A caller that passes a string gets the message, empty when the scan succeeded; without one,
    // a failing scan fails the test.
    if (failure) *failure = scanFailure ? scanFailure->message() : "";
    else EXPECT_FALSE(scanFailure) << scanFailure->message();
    return report;
  }

  tessel::testing::TemporaryFolder folder_;
  int count_ = 0;
};

TEST_F(PptxContentScan, ExternalRelationshipsBecomeLimitationsInByteOrder) {
  PptxBuilder deck(2);
  // Two of the four entries count. The hyperlink is left out although it is external, and the
  // local image is left out because it lies in the package.
  deck.parts["ppt/slides/_rels/slide2.xml.rels"] = relationshipsXml({
      {"rId2", kImageType, "https://example.com/b.png", "External"},
      {"rId10", kImageType, "https://example.com/a.png", "External"},
      {"rId3", ooxml::kHyperlinkType, "https://example.com/", "External"},
      {"rId4", kImageType, "../media/local.png", ""},
  });
  // The deck is built with two slides, so this shows that relationship parts are read from the
  // package and not just for the slides in use.
  deck.parts["ppt/slides/_rels/slide10.xml.rels"] = relationshipsXml({
      {"rId1", kImageType, "file:///movie.mp4", "External"},
  });
  // The package's own relationships have no source part, so their limitation has nothing before
  // the # sign.
  deck.parts["_rels/.rels"] = relationshipsXml({
      {"rId1", ooxml::kOfficeDocumentType, "ppt/presentation.xml", ""},
      {"rId9", kImageType, "https://example.com/thumb.png", "External"},
  });
  // Stands for the part "ppt", whose relationship part _rels/ppt.rels does not exist.
  deck.parts["ppt/_rels/.rels"] = relationshipsXml({
      {"rId1", kImageType, "https://example.com/never.png", "External"},
  });
  Report report = scanned(deck);
  // Byte order, not number order: slide10 comes before slide2 and rId10 before rId2, because '1'
  // sorts before '2'. The entry without a part name leads, because '#' sorts before 'p'.
  EXPECT_EQ(report.limitations,
            (std::vector<std::string>{
                "External content relationship #rId9: original-location rendering NOT VERIFIED",
                "External content relationship ppt/slides/slide10.xml#rId1: original-location "
                "rendering NOT VERIFIED",
                "External content relationship ppt/slides/slide2.xml#rId10: original-location "
                "rendering NOT VERIFIED",
                "External content relationship ppt/slides/slide2.xml#rId2: original-location "
                "rendering NOT VERIFIED"}));
  EXPECT_TRUE(report.risks.empty());
}

TEST_F(PptxContentScan, RelationshipPartsOutsideARelsFolderAreRefused) {
  // Three near misses: no folder at all, a folder that is not _rels, and a folder whose name
  // merely begins with _rels.
  for (std::string name : {".rels", "ppt/x.rels", "ppt/_rels2/a.xml.rels"}) {
    PptxBuilder deck(1);
    deck.parts[name] = relationshipsXml({});
    std::string failure;
    scanned(deck, &failure);
    EXPECT_EQ(failure, "ambiguous relationship part \"" + name + "\"");
  }
  // The first name is shorter than the ending ".rels" and the second is just as long but
  // different. Neither is a relationship part, so the scan must succeed.
  PptxBuilder shortName(1);
  shortName.parts["rels"] = "";
  shortName.parts["a.rel"] = "";
  scanned(shortName);
}

TEST_F(PptxContentScan, ChartsAreFollowedFromEachSlide) {
  PptxBuilder deck(3);
  std::string risky = deck.addChart(2, testing::doughnutChartXml({}));
  // A second reference to the same chart on the same slide; it is reported again rather than
  // merged with the first.
  deck.referChart(2, risky);
  DoughnutChart two;
  // Two doughnuts in one chart part give two risks for a single reference.
  two.doughnuts = 2;
  std::string twice = deck.addChart(3, testing::doughnutChartXml(two));
  DoughnutChart calm;
  // Without varied colours the chart is not risky, so slide 1 adds nothing to the report.
  calm.varyColors = "0";
  deck.addChart(1, testing::doughnutChartXml(calm));
  Report report = scanned(deck);
  Risk expected{2, risky, kDoughnutRiskCode,
                {"single series", "multiple cached numeric points", "varyColors=true",
                 "explicit series solidFill", "no explicit per-point fill"},
                kDoughnutRiskMessage};
  Risk later = expected;
  later.page = 3;
  later.chart_part = twice;
  // Slide 2 gives two risks for its two references and slide 3 two for its two doughnuts, in page
  // order.
  EXPECT_EQ(report.risks, (std::vector<Risk>{expected, expected, later, later}));
}

TEST_F(PptxContentScan, ChartReferencesMustBeInternalChartRelationships) {
  // Each change replaces the slide's relationships: none at all, one of another type, and one of
  // the right type that points outside the package. All three end in the same message.
  const std::vector<std::function<void(PptxBuilder&)>> breaks = {
      [](PptxBuilder& deck) { deck.parts["ppt/slides/_rels/slide1.xml.rels"] = relationshipsXml({}); },
      [](PptxBuilder& deck) {
        deck.parts["ppt/slides/_rels/slide1.xml.rels"] =
            relationshipsXml({{"rId1", kImageType, "../charts/chart1.xml", ""}});
      },
      [](PptxBuilder& deck) {
        deck.parts["ppt/slides/_rels/slide1.xml.rels"] =
            relationshipsXml({{"rId1", ooxml::kChartType, "https://example.com/c.xml", "External"}});
      },
  };
  for (const auto& change : breaks) {
    PptxBuilder deck(1);
    deck.addChart(1, testing::doughnutChartXml({}));
    // Has to follow addChart, which writes the relationship being replaced.
    change(deck);
    std::string failure;
    scanned(deck, &failure);
    EXPECT_EQ(failure, "missing or unsupported chart relationship");
  }
  PptxBuilder missingPart(1);
  std::string chart = missingPart.addChart(1, testing::doughnutChartXml({}));
  // Here the relationship is sound but its target is gone, which gives a different message that
  // names the part.
  missingPart.parts.erase(chart);
  std::string failure;
  scanned(missingPart, &failure);
  EXPECT_EQ(failure, "missing XML part \"ppt/charts/chart1.xml\"");
}

// One variation of the default chart, which is itself risky; the change is applied to a fresh
// copy, so cases do not affect each other.
struct DoughnutCase {
  std::string name;
  std::function<void(DoughnutChart&)> change;
  bool matches;
};

TEST(PptxDoughnutRisk, OnlyTheRiskyShapeMatches) {
  // The default chart has three points, so indexes must be 0 to 2 without repeats, in whatever
  // order, and ptCount must equal the number of points. Values must be plain finite numbers:
  // "-1e3" and ".5" pass, while " 1", "NaN" and "1e400", too large for a double, do not. A point
  // with a fill of its own, even noFill, ends the risk, but a line property does not. Values given
  // both literally and by reference do not match.
  const DoughnutCase cases[] = {
      {"risky shape", [](DoughnutChart&) {}, true},
      {"varyColors true", [](DoughnutChart& s) { s.varyColors = "true"; }, true},
      {"literal values", [](DoughnutChart& s) { s.literal = true; }, true},
      {"points out of order", [](DoughnutChart& s) { s.points = {{"2", "1"}, {"0", "2"}, {"1", "3"}}; }, true},
      {"exponent and sign", [](DoughnutChart& s) { s.points = {{"0", "-1e3"}, {"1", "+2"}, {"2", ".5"}}; }, true},
      {"ptCount with sign", [](DoughnutChart& s) { s.ptCount = "+3"; }, true},
      {"varyColors 0", [](DoughnutChart& s) { s.varyColors = "0"; }, false},
      {"varyColors TRUE", [](DoughnutChart& s) { s.varyColors = "TRUE"; }, false},
      {"varyColors absent", [](DoughnutChart& s) { s.varyColors.reset(); }, false},
      {"varyColors without val", [](DoughnutChart& s) { s.varyColorsAttribute = false; }, false},
      {"two series", [](DoughnutChart& s) { s.series = 2; }, false},
      {"no series fill", [](DoughnutChart& s) { s.seriesFill = false; }, false},
      {"point solidFill", [](DoughnutChart& s) { s.pointFill = "solidFill"; }, false},
      {"point gradFill", [](DoughnutChart& s) { s.pointFill = "gradFill"; }, false},
      {"point pattFill", [](DoughnutChart& s) { s.pointFill = "pattFill"; }, false},
      {"point blipFill", [](DoughnutChart& s) { s.pointFill = "blipFill"; }, false},
      {"point noFill", [](DoughnutChart& s) { s.pointFill = "noFill"; }, false},
      {"point grpFill", [](DoughnutChart& s) { s.pointFill = "grpFill"; }, false},
      {"point with other properties", [](DoughnutChart& s) { s.pointFill = "ln"; }, true},
      {"ptCount 1", [](DoughnutChart& s) { s.ptCount = "1"; s.points = {{"0", "1"}}; }, false},
      {"ptCount not a number", [](DoughnutChart& s) { s.ptCount = "three"; }, false},
      {"fewer points", [](DoughnutChart& s) { s.ptCount = "4"; }, false},
      {"idx out of range", [](DoughnutChart& s) { s.points[2].first = "3"; }, false},
      {"idx negative", [](DoughnutChart& s) { s.points[0].first = "-1"; }, false},
      {"idx repeated", [](DoughnutChart& s) { s.points[2].first = "1"; }, false},
      {"value NaN", [](DoughnutChart& s) { s.points[1].second = "NaN"; }, false},
      {"value inf", [](DoughnutChart& s) { s.points[1].second = "inf"; }, false},
      {"value with blank", [](DoughnutChart& s) { s.points[1].second = " 1"; }, false},
      {"value out of range", [](DoughnutChart& s) { s.points[1].second = "1e400"; }, false},
      {"value empty", [](DoughnutChart& s) { s.points[1].second = ""; }, false},
      {"literal and reference", [](DoughnutChart& s) { s.literalAndReference = true; }, false},
  };
  for (const auto& c : cases) {
    DoughnutChart drawn;
    c.change(drawn);
    XmlNamePool names;
    XmlNode chart = parseXml(testing::doughnutChartXml(drawn), "chart", names);
    auto doughnuts = chart.descendants(ooxml::c("doughnutChart"));
    // Stops the test unless there is exactly one doughnut, since front() needs an element and the
    // verdict must belong to the case's own chart.
    ASSERT_EQ(doughnuts.size(), 1u) << c.name;
    EXPECT_EQ(matchesDoughnut(*doughnuts.front()), c.matches) << c.name;
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
