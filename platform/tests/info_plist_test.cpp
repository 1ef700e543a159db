/*
 * Feeds property list XML to parseInfoPlist and compares the Json it gives, then reads one list
 * from disk through readInfoPlist. plistOf wraps a dictionary's body in the XML header and the
 * outer elements, so a test states just keys and values, while errors in the outer structure are
 * written out whole. Malformed text and a missing file must both surface as PlistError, so a
 * caller has one type to catch.
 */
#include "platform/info_plist.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

using base::Json;

std::string plistOf(const std::string& dictionaryBody) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" +
         dictionaryBody + "\n</dict>\n</plist>\n";
}

// The result is well formed at any depth, for example <array><array></array></array> for 2, so
// only the nesting itself can be the reason to refuse it.
std::string nestedArrays(int depth) {
  std::string xml;
  for (int i = 0; i < depth; ++i) xml += "<array>";
  for (int i = 0; i < depth; ++i) xml += "</array>";
  return xml;
}

TEST(InfoPlistTest, EveryValueTypeNested) {
  Json parsed = parseInfoPlist(plistOf(R"(
  <!-- a comment is ignored -->
  <key>CFBundleIdentifier</key><string>app.tessel.test</string>
  <key>Escaped &amp; key</key><string>a &lt;b&gt; &#x4E2D;文 <![CDATA[<raw>]]></string>
  <key>Empty</key><string/>
  <key>Count</key><integer>42</integer>
  <key>Negative</key><integer> -7 </integer>
  <key>Ratio</key><real>0.25</real>
  <key>Whole</key><real>3</real>
  <key>Yes</key><true/>
  <key>No</key><false/>
  <key>When</key><date>2024-05-01T12:00:00Z</date>
  <key>Blob</key><data>AAEC</data>
  <key>Nested</key>
  <dict>
    <key>List</key>
    <array>
      <string>one</string>
      <integer>2</integer>
      <dict><key>deep</key><array><true/></array></dict>
      <array/>
    </array>
    <key>EmptyDict</key><dict/>
  </dict>)"));

  // Dates and data have no type of their own in Json and stay text, so AAEC is not decoded.
  // Entities and CDATA are resolved within one string, and the spaces around -7 do not count.
  Json expected = {
      {"CFBundleIdentifier", "app.tessel.test"},
      {"Escaped & key", "a <b> \u4e2d\u6587 <raw>"},
      {"Empty", ""},
      {"Count", 42},
      {"Negative", -7},
      {"Ratio", 0.25},
      {"Whole", 3.0},
      {"Yes", true},
      {"No", false},
      {"When", "2024-05-01T12:00:00Z"},
      {"Blob", "AAEC"},
      {"Nested",
       {{"List", Json::array({"one", 2, {{"deep", Json::array({true})}}, Json::array()})},
        {"EmptyDict", Json::object()}}},
  };
  EXPECT_EQ(parsed, expected);
  // Json holds 3 and 3.0 to be equal, so the comparison above cannot tell the kinds apart. The
  // element decides: <real>3</real> stays a floating-point number.
  EXPECT_TRUE(parsed["Count"].is_number_integer());
  EXPECT_TRUE(parsed["Whole"].is_number_float());
}

TEST(InfoPlistTest, IntegerAndRealForms) {
  struct Case {
    std::string element;
    Json expected;
  };
  // The last integer is 2^64 - 1, beyond INT64_MAX, so it has to be held as unsigned. The
  // hexadecimal form counts as 1 * 16 + 15 = 31.
  for (const Case& c : std::vector<Case>{
           {"<integer>0</integer>", 0},
           {"<integer>+5</integer>", 5},
           {"<integer>0x1F</integer>", 31},
           {"<integer>9223372036854775807</integer>", INT64_MAX},
           {"<integer>-9223372036854775808</integer>", INT64_MIN},
           {"<integer>18446744073709551615</integer>", UINT64_MAX},
           {"<real>-1.5e3</real>", -1500.0},
           {"<real>+2.5</real>", 2.5},
       }) {
    Json parsed = parseInfoPlist(plistOf("<key>v</key>" + c.element));
    EXPECT_EQ(parsed["v"], c.expected) << c.element;
  }
}

TEST(InfoPlistTest, MalformedOrUnsupportedInputIsAPlistError) {
  // Of the two integers out of range, one lies above UINT64_MAX and the other is one below
  // INT64_MIN. The last entry nests 100000 arrays, which must end in a PlistError and not in an
  // exhausted stack.
  for (const std::string& text : std::vector<std::string>{
           "",
           "not xml at all",
           "<plist><dict><key>a</key><string>x</dict></plist>",
           "<plist><dict><key>a</key><string>x</string></dict>",
           "<dict><key>a</key><string>x</string></dict>",
           "<plist/>",
           "<plist><array><string>x</string></array></plist>",
           "<plist><dict/><dict/></plist>",
           "<plist>text<dict/></plist>",
           plistOf("<key>a</key>"),
           plistOf("<string>value without key</string>"),
           plistOf("<key>a</key><key>b</key><string>x</string>"),
           plistOf("loose text"),
           plistOf("<key>a</key><set/>"),
           plistOf("<key>a</key><integer>12abc</integer>"),
           plistOf("<key>a</key><integer></integer>"),
           plistOf("<key>a</key><integer>99999999999999999999</integer>"),
           plistOf("<key>a</key><integer>-9223372036854775809</integer>"),
           plistOf("<key>a</key><real>one</real>"),
           plistOf("<key>a</key><true>yes</true>"),
           plistOf("<key>a</key><string>x<b/></string>"),
           plistOf("<key>a</key><array>loose</array>"),
           plistOf("<key>a</key>" + nestedArrays(100000)),
       }) {
    // The text is cut for the message because the nested case alone has 1500000 characters of
    // tags.
    EXPECT_THROW(parseInfoPlist(text), PlistError) << text.substr(0, 200);
  }
}

TEST(InfoPlistTest, ReadsAFileAndReportsAMissingOneAsAPlistError) {
  testing::TemporaryFolder folder;
  std::filesystem::path file = folder.path() / "Info.plist";
  std::ofstream(file) << plistOf("<key>CFBundleVersion</key><string>7</string>");

  // The version stays the string "7": the type comes from the element and not from how the text
  // looks.
  EXPECT_EQ(readInfoPlist(file), (Json{{"CFBundleVersion", "7"}}));
  EXPECT_THROW(readInfoPlist(folder.path() / "absent.plist"), PlistError);
}

}  // namespace
}  // namespace tessel::platform
