/*
 * Checks how JSON becomes EdgeKnobs, first from literals and then from the knobs file in the state
 * folder. Malformed input is expected to give default knobs and no error, so a comparison with
 * EdgeKnobs{} stands for "nothing is forced".
 */
#include "standins/public-edge/edge_knobs.h"

#include <gtest/gtest.h>

#include "standins/common/standin_state.h"

namespace tessel::standins::edge {
namespace {

TEST(PublicEdgeKnobsTest, ReadsEveryKnob) {
  EdgeKnobs knobs = parseEdgeKnobs(base::parseJson(R"({
    "fail_first": {"count": 3, "status": 530},
    "force_status": {"/mcp": 200, "/bad": "200"},
    "force_unauthenticated_status": {"/healthz": 403},
    "rewrite": {"/a": "raw text", "/b": {"issuer": "x"}}})"));
  EXPECT_EQ(knobs.failFirstCount, 3);
  EXPECT_EQ(knobs.failFirstStatus, 530);
  // "/bad" holds a string where a number is due; that entry alone is dropped and its neighbour
  // "/mcp" stays.
  EXPECT_EQ(knobs.forceStatus, (std::map<std::string, int>{{"/mcp", 200}}));
  EXPECT_EQ(knobs.rewrittenBody("/a"), "raw text");
  // A string is served as it is, while any object is written out as compact JSON, hence the
  // missing blank.
  EXPECT_EQ(knobs.rewrittenBody("/b"), R"({"issuer":"x"})");
  EXPECT_EQ(knobs.rewrittenBody("/c"), std::nullopt);
}

TEST(PublicEdgeKnobsTest, ForcedStatusHonoursTheAuthenticationCondition) {
  EdgeKnobs knobs = parseEdgeKnobs(
      base::parseJson(R"({"force_status": {"/all": 502}, "force_unauthenticated_status": {"/mcp": 200}})"));
  EXPECT_EQ(knobs.forcedStatus("/all", true), 502);
  EXPECT_EQ(knobs.forcedStatus("/all", false), 502);
  EXPECT_EQ(knobs.forcedStatus("/mcp", false), 200);
  EXPECT_EQ(knobs.forcedStatus("/mcp", true), std::nullopt);
  // Paths match exactly: the trailing slash makes "/mcp/" another path.
  EXPECT_EQ(knobs.forcedStatus("/mcp/", false), std::nullopt);
}

TEST(PublicEdgeKnobsTest, NoneMalformedOrMissingMeansNoKnobs) {
  EXPECT_EQ(parseEdgeKnobs(base::Json::array()), EdgeKnobs{});
  EXPECT_EQ(parseEdgeKnobs(base::parseJson(R"({"force_status": [1], "fail_first": 3})")), EdgeKnobs{});
  EXPECT_EQ(readEdgeKnobs(), EdgeKnobs{});
}

TEST(PublicEdgeKnobsTest, ReadsTheEdgeMemberOfTheHomesKnobsFileAfreshEachTime) {
  auto folder = *standinStateFolder();
  writeKnobs(folder, {{"public-edge", {{"force_status", {{"/mcp", 200}}}}}, {"kestrel", {{"version", "v9"}}}});
  EXPECT_EQ(readEdgeKnobs().forcedStatus("/mcp", true), 200);
  // Writing replaces the whole file, so the earlier public-edge member is gone and the next read
  // finds no knobs.
  writeKnobs(folder, {{"kestrel", {{"version", "v9"}}}});
  EXPECT_EQ(readEdgeKnobs(), EdgeKnobs{});
}

}  // namespace
}  // namespace tessel::standins::edge
