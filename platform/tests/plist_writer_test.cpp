/*
 * Checks the property list writer by reading its XML back with parseInfoPlist, by comparing the
 * text written for equal values, and by passing values it must refuse. The refusals have to
 * surface as std::invalid_argument.
 */
#include "platform/plist_writer.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/info_plist.h"

namespace tessel::platform {
namespace {

using base::Json;

TEST(PlistWriterTest, EveryValueTypeReadsBackUnchanged) {
  // A literal CR LF in XML is normally read back as LF alone, so the markup entry also checks that
  // the carriage return survives. The largest unsigned 64-bit number does not fit a signed one.
  Json dictionary = {
      {"Label", "app.tessel.test.tunnel"},
      {"Markup & <text>", "a <b> & c\r\nline\ttab \xE4\xB8\xAD"},
      {"Empty", ""},
      {"Count", 42},
      {"Negative", -7},
      {"Large", std::numeric_limits<std::uint64_t>::max()},
      {"Interval", 1.5},
      {"Whole", 3.0},
      {"On", true},
      {"Off", false},
      {"Arguments", Json::array({"kestrel", "tunnel", "launch"})},
      {"Nested", {{"Inner", Json::array({Json::object(), Json::array()})}}},
  };
  EXPECT_EQ(parseInfoPlist(writePlistXml(dictionary)), dictionary);
}

TEST(PlistWriterTest, SameValueSameBytesKeysSorted) {
  Json first = {{"b", 1}, {"a", Json::array({"x"})}};
  std::string xml = writePlistXml(first);
  EXPECT_EQ(xml, writePlistXml(Json::parse(R"({"a":["x"],"b":1})")));
  EXPECT_LT(xml.find("<key>a</key>"), xml.find("<key>b</key>"));
  // Searching backwards from position 0 can match only at the start, so a result of 0 means that
  // the text begins with this declaration.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", 0), 0u);
}

TEST(PlistWriterTest, RefusesWhatAPropertyListCannotHold) {
  // The root must be a dictionary, null is refused at any depth, and text must be complete UTF-8
  // without control characters that XML 1.0 bars.
  const Json refused[] = {
      Json::array(),
      Json("text"),
      Json{{"Null", nullptr}},
      Json{{"Nested", Json::array({nullptr})}},
      Json{{"Bell", "a\x07"}},
      Json{{"Truncated", "\xE4\xB8"}},
      Json{{"NotANumber", std::numeric_limits<double>::quiet_NaN()}},
      Json{{"Infinite", std::numeric_limits<double>::infinity()}},
  };
  for (const Json& value : refused) {
    EXPECT_THROW(writePlistXml(value), std::invalid_argument) << value.dump();
  }
}

}  // namespace
}  // namespace tessel::platform
