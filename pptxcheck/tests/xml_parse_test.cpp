/*
 * Checks the tree built from a part's XML and the refusals with their exact messages. Success
 * cases look at names, attributes, text and search order; failure cases run through
 * failureMessage, which gives "(parsed)" when nothing was refused. The last test builds documents
 * at the caps on nesting and element count and one step past them.
 */
#include "pptxcheck/xml_parse.h"

#include <gtest/gtest.h>

#include <string>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

std::string failureMessage(const std::string& content) {
  XmlNamePool names;
  auto failure = failureOf([&] { parseXml(content, "ppt/p.xml", names); });
  return failure ? failure->message() : "(parsed)";
}

std::string nested(std::size_t depth) {
  std::string xml;
  for (std::size_t i = 0; i < depth; ++i) xml += "<e>";
  for (std::size_t i = 0; i < depth; ++i) xml += "</e>";
  return xml;
}

TEST(PptxXmlParse, BuildsNamesAttributesChildrenAndText) {
  XmlNamePool names;
  XmlNode root = parseXml(
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<!-- leading comment -->\n"
      "<x:root xmlns:x=\"urn:x\" xmlns:y=\"urn:y\" plain=\"1\" y:ns=\"2\" plain2=\"&lt;&#x41;\">"
      "a<x:child/>b<![CDATA[<c>]]><y:other>inner</y:other> &amp; </x:root>\n",
      "p", names);
  EXPECT_EQ(root.name, (XmlName{"urn:x", "root"}));
  // Five attributes are written, but the two namespace declarations are not kept as attributes.
  ASSERT_EQ(root.attrs.size(), 3u);
  EXPECT_EQ(root.attrs[0].name, (XmlName{"", "plain"}));
  EXPECT_EQ(root.attrs[1].name, (XmlName{"urn:y", "ns"}));
  EXPECT_EQ(root.attribute("plain2"), "<A");
  // A lookup by bare name finds only attributes without a namespace, and gives an empty text when
  // there is none.
  EXPECT_EQ(root.attribute("ns"), "");
  EXPECT_EQ(root.attribute(XmlName{"urn:y", "ns"}), "2");
  // The text gathers the element's own pieces around its children, the CDATA part included;
  // "inner" stays with its child.
  EXPECT_EQ(root.text, "ab<c> & ");
  ASSERT_EQ(root.children.size(), 2u);
  EXPECT_EQ(root.children[1].name, (XmlName{"urn:y", "other"}));
  EXPECT_EQ(root.children[1].text, "inner");
}

TEST(PptxXmlParse, DocumentTypeDeclarationsAddNothing) {
  XmlNamePool names;
  // The declared default would give the element a second attribute if it were applied.
  XmlNode root = parseXml(
      "<!DOCTYPE r [<!ATTLIST r added CDATA \"yes\">]><r given=\"1\"/>", "p", names);
  ASSERT_EQ(root.attrs.size(), 1u);
  EXPECT_EQ(root.attrs[0].value, "1");
}

TEST(PptxXmlParse, DescendantsTakeChildrenBeforeDeeperMatches) {
  XmlNamePool names;
  XmlNode root = parseXml(
      "<r><x n=\"1\"><x n=\"2\"><x n=\"5\"/></x></x><y><x n=\"3\"/></y><x n=\"4\"/></r>", "p",
      names);
  std::string order;
  for (const XmlNode* node : root.descendants({"", "x"})) order += node->attribute("n");
  // Each node gives its matching children first, then each child is searched in turn: 1 and 4
  // under the root, 2 and 5 inside the first x, then 3 inside y. Going level by level would give
  // "14235" instead.
  EXPECT_EQ(order, "14253");
  EXPECT_EQ(root.childrenNamed({"", "x"}).size(), 2u);
  // The node that is searched does not count among its own descendants.
  EXPECT_TRUE(root.descendants({"", "r"}).empty());
}

TEST(PptxXmlParse, TopLevelFaultsHaveTheirOwnMessages) {
  struct Case {
    std::string content, message;
  };
  // A whole byte order mark is skipped, so alone it is empty XML, but two of its three bytes count
  // as text. A reference such as "&amp;" outside the root is text as well. Only faults found by
  // the parser name the part and the line.
  const Case cases[] = {
      {"", "empty XML"},
      {"\xEF\xBB\xBF", "empty XML"},
      {" \n\t", "empty XML"},
      {"<?xml version=\"1.0\"?>\n<!-- only -->\n<!-- comments -->\n", "empty XML"},
      {"text<r/>", "text outside XML root"},
      {"<?xml version=\"1.0\"?>&amp;<r/>", "text outside XML root"},
      {"<r/>tail", "text outside XML root"},
      {"<r/><r/>", "multiple XML roots"},
      {"<r/>\n<!-- after -->\n<?pi x?>\n", "(parsed)"},
      {"  \n<!DOCTYPE r [<!ELEMENT r ANY>]> text <r/>", "text outside XML root"},
      {"\xEF\xBB", "text outside XML root"},
      {"<!-- open", R"(parse "ppt/p.xml": XML syntax error on line 1: unclosed token)"},
      {"<r>", R"(parse "ppt/p.xml": XML syntax error on line 1: no element found)"},
      {"<r></s>", R"(parse "ppt/p.xml": XML syntax error on line 1: mismatched tag)"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureMessage(c.content), c.message) << c.content;
}

TEST(PptxXmlParse, RefusesOtherEncodingsAndEntities) {
  struct Case {
    std::string content, message;
  };
  // An entity declaration is refused even when nothing uses it, as the "%" case shows. With an
  // external document type the entity might be declared there, so the unknown name is no syntax
  // error; it is refused all the same, by a message without a line.
  const Case cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>", "(parsed)"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>",
       R"(parse "ppt/p.xml": XML encoding other than UTF-8)"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r/>",
       R"(parse "ppt/p.xml": XML encoding other than UTF-8)"},
      {"<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
       R"(parse "ppt/p.xml": XML entity declarations are not allowed)"},
      {"<!DOCTYPE r [<!ENTITY % p \"x\">]><r/>",
       R"(parse "ppt/p.xml": XML entity declarations are not allowed)"},
      {"<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nbsp;</r>",
       R"(parse "ppt/p.xml": undefined entity)"},
      {"<r>&nbsp;</r>", R"(parse "ppt/p.xml": XML syntax error on line 1: undefined entity)"},
      {"<r>\xFF</r>",
       R"(parse "ppt/p.xml": XML syntax error on line 1: not well-formed (invalid token))"},
  };
  for (const auto& c : cases) EXPECT_EQ(failureMessage(c.content), c.message) << c.content;
}

TEST(PptxXmlParse, NestingAndElementCaps) {
  EXPECT_EQ(failureMessage(nested(256)), "(parsed)");
  EXPECT_EQ(failureMessage(nested(257)), "XML nesting exceeds 256");
  std::string emptyInnermost = nested(256);
  // 256 opening tags of three characters end at offset 768, so the new element lands inside the
  // innermost one, at depth 257. An empty element counts towards the depth like any other.
  emptyInnermost.insert(256 * 3, "<e/>");
  EXPECT_EQ(failureMessage(emptyInnermost), "XML nesting exceeds 256");

  std::string many = "<r>";
  // The count starts at 1 for the root, so the first document holds exactly the limit and one more
  // element exceeds it.
  for (std::size_t i = 1; i < kXmlElementLimit; ++i) many += "<a/>";
  EXPECT_EQ(failureMessage(many + "</r>"), "(parsed)");
  EXPECT_EQ(failureMessage(many + "<a/></r>"), "XML element count exceeds 1048576");
}

}  // namespace
}  // namespace tessel::pptxcheck
