/*
 * Checks parseQuireRequest and runName through two tables, one of accepted vectors with their
 * parsed request and run name, one of vectors that must give none. No process is started and the
 * paths need not exist.
 */
#include "standins/quirecli/quirecli_request.h"

#include <gtest/gtest.h>

namespace tessel::standins {
namespace {

using Arguments = std::vector<std::string>;

TEST(QuireRequest, ParsesTheSixRequestsAndNamesTheirRuns) {
  struct Case {
    Arguments arguments;
    QuireRequest request;
    std::string name;
  };
  const Case cases[] = {
      {{"--version"}, {QuireRequestKind::version, "", 0, ""}, "version"},
      {{"validate", "/b/s.pptx", "--json"}, {QuireRequestKind::validate, "/b/s.pptx", 0, ""}, "validate"},
      {{"view", "/b/s.pptx", "issues", "--json"}, {QuireRequestKind::issues, "/b/s.pptx", 0, ""}, "issues"},
      {{"view", "/b/s.pptx", "text", "--json"}, {QuireRequestKind::text, "/b/s.pptx", 0, ""}, "text"},
      {{"view", "/b/s.pptx", "screenshot", "--page", "12", "-o", "/b/page-12.png"},
       {QuireRequestKind::screenshot, "/b/s.pptx", 12, "/b/page-12.png"},
       "page-12"},
      {{"close", "/b/s.pptx"}, {QuireRequestKind::close, "/b/s.pptx", 0, ""}, "close"},
  };
  for (const Case& c : cases) {
    auto parsed = parseQuireRequest(c.arguments);
    // ASSERT rather than EXPECT, because the next lines dereference the result, which is not
    // allowed on an empty optional.
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(*parsed, c.request);
    EXPECT_EQ(runName(*parsed), c.name);
  }
}

TEST(QuireRequest, RefusesEveryOtherVector) {
  // Most of these are one step away from an accepted vector. "0" and "+1" fail on the first digit,
  // "1x" on the leftover character. The vector with -o before --page has the right seven words and
  // fails only because flags are matched by position.
  const Arguments refused[] = {
      {},
      {"--version", "x"},
      {"version"},
      {"validate", "/b/s.pptx"},
      {"validate", "", "--json"},
      {"validate", "/b/s.pptx", "--json", "--strict"},
      {"view", "/b/s.pptx", "outline", "--json"},
      {"view", "/b/s.pptx", "text"},
      {"view", "/b/s.pptx", "screenshot", "--page", "0", "-o", "/b/p.png"},
      {"view", "/b/s.pptx", "screenshot", "--page", "+1", "-o", "/b/p.png"},
      {"view", "/b/s.pptx", "screenshot", "--page", "1x", "-o", "/b/p.png"},
      {"view", "/b/s.pptx", "screenshot", "--page", "1", "-o", ""},
      {"view", "/b/s.pptx", "screenshot", "-o", "/b/p.png", "--page", "1"},
      {"close"},
      {"close", "/b/s.pptx", "--force"},
  };
  for (const Arguments& arguments : refused) {
    EXPECT_FALSE(parseQuireRequest(arguments)) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace tessel::standins
