/*
 * Checks the splitting of a URI reference into its components, with the path decoded, and the
 * refusal of malformed text.
 */
#include "pptxcheck/uri_reference.h"

#include <gtest/gtest.h>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

TEST(PptxUriReference, SplitsComponentsAndDecodesThePath) {
  struct Case {
    std::string text;
    UriReference uri;
  };
  // The flags tell an empty component from an absent one: "a.xml?" has a query, though an empty
  // one. In "1a/b:c" the slash comes before the colon, so no scheme is sought, while "1a:b" is
  // refused below.
  const Case cases[] = {
      {"../media/image1.png", {"", false, "", "../media/image1.png", false, "", false, ""}},
      {"a%20b%2Fc", {"", false, "", "a b/c", false, "", false, ""}},
      {"http://example.com/x?q=1#f", {"http", true, "example.com", "/x", true, "q=1", true, "f"}},
      {"mailto:someone", {"mailto", false, "", "someone", false, "", false, ""}},
      {"//host", {"", true, "host", "", false, "", false, ""}},
      {"a.xml?", {"", false, "", "a.xml", true, "", false, ""}},
      {"a.xml#", {"", false, "", "a.xml", false, "", true, ""}},
      {"1a/b:c", {"", false, "", "1a/b:c", false, "", false, ""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseUriReference(c.text), c.uri) << c.text;
}

TEST(PptxUriReference, RefusesMalformedReferences) {
  // "x#%g0" shows that escapes in the fragment are checked too.
  for (std::string text : {"%", "a%2", "a%zz", ":x", "1a:b", "a\nb", "a\x7f", "x#%g0"}) {
    EXPECT_THROW(parseUriReference(text), Error) << text;
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
