/*
 * Checks how a part's relationship file is named and how a relationship's target becomes a part
 * name. Targets resolve against the folder of their source part, or against the package root when
 * the source is empty. A refused target must fail with a message that quotes it as it was written,
 * before decoding.
 */
#include "pptxcheck/relationship.h"

#include <gtest/gtest.h>

#include <optional>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

TEST(PptxRelationship, RelationshipPartNames) {
  EXPECT_EQ(relationshipPartName(""), "_rels/.rels");
  EXPECT_EQ(relationshipPartName("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
  EXPECT_EQ(relationshipPartName("ppt/presentation.xml"), "ppt/_rels/presentation.xml.rels");
  // A part without a folder has its "_rels" folder at the root, with no leading "./".
  EXPECT_EQ(relationshipPartName("ppt"), "_rels/ppt.rels");
}

TEST(PptxRelationship, ResolveTarget) {
  struct Case {
    std::string source, target;
    std::optional<std::string> resolved;  // none: refused with `message`
    std::string message;
  };
  // The slide lies two folders deep: "../../x.xml" ends at the root as "x.xml", and a third ".."
  // leaves the package.
  const std::string slide = "ppt/slides/slide1.xml";
  // Escapes are decoded before the steps upward are counted, so three "%2E%2E" are refused like
  // three "..". A backslash is refused both plain and as "%5C". An absolute "/../x.xml" is an
  // error here, not clamped to the root.
  const Case cases[] = {
      {slide, "../media/image1.png", "ppt/media/image1.png", ""},
      {slide, "/ppt/media/image1.png", "ppt/media/image1.png", ""},
      {slide, "../../../x.xml", std::nullopt, R"(relationship escapes package: "../../../x.xml")"},
      {slide, "../../x.xml", "x.xml", ""},
      {slide, "/../x.xml", std::nullopt, R"(relationship escapes package: "/../x.xml")"},
      {"", "ppt/presentation.xml", "ppt/presentation.xml", ""},
      {"", "./ppt//presentation.xml", "ppt/presentation.xml", ""},
      {"", "../ppt/presentation.xml", std::nullopt,
       R"(relationship escapes package: "../ppt/presentation.xml")"},
      {slide, "chart%201.xml", "ppt/slides/chart 1.xml", ""},
      {slide, "%2E%2E/%2E%2E/%2E%2E/x", std::nullopt,
       R"(relationship escapes package: "%2E%2E/%2E%2E/%2E%2E/x")"},
      {slide, "https://example.com/a.png", std::nullopt,
       R"(unsupported internal relationship "https://example.com/a.png")"},
      {slide, "//host/a.xml", std::nullopt, R"(unsupported internal relationship "//host/a.xml")"},
      {slide, "a.xml?x=1", std::nullopt, R"(unsupported internal relationship "a.xml?x=1")"},
      {slide, "a.xml#p", std::nullopt, R"(unsupported internal relationship "a.xml#p")"},
      {slide, "..\\media\\a.png", std::nullopt,
       R"(unsupported internal relationship "..\\media\\a.png")"},
      {slide, "..%5Cmedia", std::nullopt, R"(unsupported internal relationship "..%5Cmedia")"},
      {slide, "", std::nullopt, R"(unsupported internal relationship "")"},
      {slide, "a%zz", std::nullopt, R"(invalid URI escape in "a%zz")"},
  };
  for (const auto& c : cases) {
    if (c.resolved) {
      EXPECT_EQ(resolveTarget(c.source, c.target), *c.resolved) << c.target;
    } else {
      auto failure = failureOf([&] { resolveTarget(c.source, c.target); });
      // The assertion ends the test at a target wrongly accepted, since there would be no message
      // to read.
      ASSERT_TRUE(failure) << c.target;
      EXPECT_EQ(failure->message(), c.message);
    }
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
