/*
 * Builds small decks on disk, alters them, and checks the canvas, slide list and optional failure
 * that layout() returns. The first test sends a table of changes down one path: a three-slide
 * builder, the change, write, Package::open, layout. Expected slides are a prefix of one fixed
 * list, because a failure part-way through the list still hands back the slides accepted before
 * it. The second test covers list order, ids kept as text, and elements that only resemble slide
 * entries.
 */
#include "pptxcheck/layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/testing/pptx_builder.h"

namespace tessel::pptxcheck {
namespace {

using testing::PptxBuilder;
using testing::presentationXml;
using testing::relationshipsXml;

const std::string kMain = "ppt/presentation.xml";
const std::string kMainRels = "ppt/_rels/presentation.xml.rels";
const std::string kSlideType = ooxml::kSlideType;
const std::string kDocType = ooxml::kOfficeDocumentType;

// Pairs with threeSlides() by relationship id. The expected slide list in the table test repeats
// these ids, so the two have to change together.
std::vector<testing::SlideEntry> threeEntries() {
  return {{"256", "rId1"}, {"257", "rId2"}, {"258", "rId3"}};
}

// Cases edit one element of the returned copy and write it over kMainRels, relying on rId1 being
// at index 0 and rId2 at index 1.
std::vector<testing::RelationshipSpec> threeSlides() {
  return {{"rId1", kSlideType, "slides/slide1.xml", ""},
          {"rId2", kSlideType, "slides/slide2.xml", ""},
          {"rId3", kSlideType, "slides/slide3.xml", ""}};
}

struct LayoutCase {
  std::string name;
  // Runs on a fresh three-slide builder before the archive is written, so it can replace, add or
  // erase parts without affecting other cases.
  std::function<void(PptxBuilder&)> change;
  std::string failure;       // empty: success
  // At most 3, because it is used as an offset into a list of three slides.
  std::size_t keptSlides;    // slides returned beside the failure
};

TEST(PptxLayout, ReadsCanvasAndSlidesOrFailsAsTheCaseSays) {
  // Makes a change that keeps the first and third entries and points the middle one at rid. The
  // inner lambda copies rid because it runs after swapSecond has returned.
  auto swapSecond = [](std::string rid) {
    return [rid](PptxBuilder& deck) {
      deck.parts[kMain] = presentationXml("12192000", "6858000",
                                          {{"256", "rId1"}, {"257", rid}, {"258", "rId3"}});
    };
  };
  // Having no root relationship at all is a success: the deck is still read from
  // ppt/presentation.xml. A root relationship that is present but unsuitable is a failure, as the
  // next cases show.
  const LayoutCase cases[] = {
      {"valid", [](PptxBuilder&) {}, "", 3},
      {"no main relationship", [](PptxBuilder& deck) { deck.parts["_rels/.rels"] = relationshipsXml({}); }, "", 3},
      {"main elsewhere",
       [](PptxBuilder& deck) {
         // Refused although ppt/presentation.xml is still in the deck: a relationship that names
         // another part is not ignored in favour of the usual one.
         deck.parts["_rels/.rels"] = relationshipsXml({{"rId1", kDocType, "ppt/other.xml", ""}});
       },
       "unsupported or ambiguous main presentation part", 0},
      {"main external",
       [](PptxBuilder& deck) {
         // The target is the right path, so the external mode alone causes the refusal.
         deck.parts["_rels/.rels"] =
             relationshipsXml({{"rId1", kDocType, "ppt/presentation.xml", "External"}});
       },
       "unsupported or ambiguous main presentation part", 0},
      {"two mains",
       [](PptxBuilder& deck) {
         // Both targets resolve to the same part, one relative to the package root and one
         // absolute, yet two main relationships still count as ambiguous.
         deck.parts["_rels/.rels"] = relationshipsXml({{"rId1", kDocType, "ppt/presentation.xml", ""},
                                                       {"rId2", kDocType, "/ppt/presentation.xml", ""}});
       },
       "unsupported or ambiguous main presentation part", 0},
      {"main missing", [](PptxBuilder& deck) { deck.parts.erase(kMain); },
       R"(missing XML part "ppt/presentation.xml")", 0},
      {"strict namespace",
       [](PptxBuilder& deck) {
         // This root has no size or list either, so the expected message also shows that the
         // namespace is checked first.
         deck.parts[kMain] = "<p:presentation xmlns:p=\"http://purl.oclc.org/ooxml/presentationml/main\"/>";
       },
       "unsupported presentation namespace", 0},
      {"two sizes",
       [](PptxBuilder& deck) {
         std::string xml = presentationXml("1", "1", threeEntries());
         // Adds a second size element just before the closing tag. If the builder stopped writing
         // that exact tag, find would return npos and insert would throw.
         xml.insert(xml.find("</p:presentation>"), "<p:sldSz cx=\"1\" cy=\"1\"/>");
         deck.parts[kMain] = xml;
       },
       "missing or ambiguous slide size/list", 0},
      {"no list",
       [](PptxBuilder& deck) {
         std::string xml = presentationXml("1", "1", {});
         // Removes the list element itself, which is a different failure from the "empty list"
         // case, where the element stays and the message is "no slides".
         xml.erase(xml.find("<p:sldIdLst>"), std::string("<p:sldIdLst></p:sldIdLst>").size());
         deck.parts[kMain] = xml;
       },
       "missing or ambiguous slide size/list", 0},
      {"zero width", [](PptxBuilder& deck) { deck.parts[kMain] = presentationXml("0", "6858000", threeEntries()); },
       "invalid canvas", 0},
      {"negative height", [](PptxBuilder& deck) { deck.parts[kMain] = presentationXml("1", "-5", threeEntries()); },
       "invalid canvas", 0},
      {"width not a number",
       [](PptxBuilder& deck) { deck.parts[kMain] = presentationXml("wide", "6858000", threeEntries()); },
       "invalid integer \"wide\"\ninvalid canvas", 0},
      {"neither a number",
       [](PptxBuilder& deck) { deck.parts[kMain] = presentationXml(" 1", "", threeEntries()); },
       "invalid integer \" 1\"\ninvalid integer \"\"\ninvalid canvas", 0},
      {"duplicate id",
       [](PptxBuilder& deck) {
         // The first entry is accepted before its id is seen again, so one slide is kept; the
         // valid third entry is not reached.
         deck.parts[kMain] = presentationXml("1", "1", {{"256", "rId1"}, {"256", "rId2"}, {"258", "rId3"}});
       },
       "missing or ambiguous slide relationship/identity", 1},
      {"same slide twice", swapSecond("rId1"), "missing or ambiguous slide relationship/identity", 1},
      {"unknown rId", swapSecond("rId9"), "missing or ambiguous slide relationship/identity", 1},
      {"empty id",
       [](PptxBuilder& deck) {
         deck.parts[kMain] = presentationXml("1", "1", {{"256", "rId1"}, {"257", "rId2"}, {"", "rId3"}});
       },
       "missing or ambiguous slide relationship/identity", 2},
      {"not a slide relationship",
       [](PptxBuilder& deck) {
         auto rels = threeSlides();
         // The very first entry fails here, so no slide is kept although the other two
         // relationships are still good.
         rels[0].type = ooxml::kChartType;
         deck.parts[kMainRels] = relationshipsXml(rels);
       },
       "missing or ambiguous slide relationship/identity", 0},
      {"external slide",
       [](PptxBuilder& deck) {
         auto rels = threeSlides();
         rels[1].targetMode = "External";
         deck.parts[kMainRels] = relationshipsXml(rels);
       },
       "missing or ambiguous slide relationship/identity", 1},
      {"slide part missing", [](PptxBuilder& deck) { deck.parts.erase("ppt/slides/slide3.xml"); },
       "missing or ambiguous slide relationship/identity", 2},
      {"empty list", [](PptxBuilder& deck) { deck.parts[kMain] = presentationXml("1", "1", {}); }, "no slides", 0},
  };
  tessel::testing::TemporaryFolder folder;
  int n = 0;
  for (const auto& c : cases) {
    PptxBuilder deck(3);
    c.change(deck);
    // Numbering starts at deck1.pptx and gives each case its own file.
    auto path = folder.path() / ("deck" + std::to_string(++n) + ".pptx");
    deck.write(path);
    Package package = Package::open(path.string());
    Layout result = layout(package);
    if (c.failure.empty()) {
      EXPECT_FALSE(result.failure) << c.name << ": " << result.failure->message();
      // Both success cases leave the builder's presentation part alone, so one fixed canvas fits
      // them. A success case with another size would need its own expected value.
      EXPECT_EQ(result.canvas, (Canvas{12192000, 6858000})) << c.name;
    } else {
      // Has to be an ASSERT because the next line reads through the optional. It ends the whole
      // test, so later cases do not run after it.
      ASSERT_TRUE(result.failure) << c.name;
      EXPECT_EQ(result.failure->message(), c.failure) << c.name;
      // A failure resets the canvas even when the size was valid: "duplicate id" has a 1 by 1
      // canvas and still expects the default one.
      EXPECT_EQ(result.canvas, Canvas{}) << c.name;
    }
    const std::vector<Slide> all = {{1, "256", "ppt/slides/slide1.xml"},
                                    {2, "257", "ppt/slides/slide2.xml"},
                                    {3, "258", "ppt/slides/slide3.xml"}};
    // With keptSlides 2 this compares against slide1 and slide2, so a kept slide must also have
    // the right page number, id and part name.
    EXPECT_EQ(result.slides, std::vector<Slide>(all.begin(), all.begin() + c.keptSlides)) << c.name;
  }
}

TEST(PptxLayout, PagesFollowTheListAndIdsStayText) {
  tessel::testing::TemporaryFolder folder;
  PptxBuilder deck(2);
  // The width is the largest signed 64-bit value. The ids would fail or lose their zeros if they
  // were parsed as integers, and rId2 comes first so that page order differs from part order.
  deck.parts[kMain] = presentationXml(
      "9223372036854775807", "1",
      {{"0x10", "rId2"}, {"007", "rId1"}});
  std::string xml = deck.parts[kMain];
  // Puts two elements ahead of the real entries: one with another local name, one with the right
  // local name in another namespace. Both must be skipped without using up a page number. The
  // space in the search text keeps it from matching p:sldIdLst.
  xml.insert(xml.find("<p:sldId "), "<p:other/><x:sldId xmlns:x=\"urn:x\" id=\"9\" r:id=\"rId9\"/>");
  deck.parts[kMain] = xml;
  deck.write(folder.path() / "d.pptx");
  Package package = Package::open((folder.path() / "d.pptx").string());
  Layout result = layout(package);
  ASSERT_FALSE(result.failure) << result.failure->message();
  EXPECT_EQ(result.canvas, (Canvas{9223372036854775807, 1}));
  EXPECT_EQ(result.slides, (std::vector<Slide>{{1, "0x10", "ppt/slides/slide2.xml"},
                                               {2, "007", "ppt/slides/slide1.xml"}}));
}

}  // namespace
}  // namespace tessel::pptxcheck
