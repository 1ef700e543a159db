/*
 * Checks how knobs JSON becomes a map of faults, both for well-formed members and for ones to be
 * ignored. Whole structs are compared, so a field the expectation leaves out must still have its
 * default.
 */
#include "standins/release-server/release_knobs.h"

#include <gtest/gtest.h>

namespace tessel::standins::release {
namespace {

TEST(ReleaseKnobs, ReadsEveryFaultOfAPath) {
  ReleaseKnobs knobs = parseReleaseKnobs(base::parseJson(R"({
    "/a.dmg": {"status": 302, "location": "https://x.example/", "length": 5000, "extra_bytes": 1,
               "missing_bytes": 2, "flip_bit": 3, "stall_after": 4},
    "/b.json": {"length": "none"},
    "/c": 7
  })"));
  // A number under "length" sets two fields: the kind becomes `given` and 5000 goes into
  // givenLength.
  EXPECT_EQ(knobs.at("/a.dmg"), (ReleaseFault{.status = 302,
                                              .location = "https://x.example/",
                                              .length = ReleaseFault::Length::given,
                                              .givenLength = 5000,
                                              .extraBytes = 1,
                                              .missingBytes = 2,
                                              .flipBitAt = 3,
                                              .stallAfter = 4}));
  EXPECT_EQ(knobs.at("/b.json"), ReleaseFault{.length = ReleaseFault::Length::chunked});
  // An entry that is not an object is left out of the map.
  EXPECT_FALSE(knobs.contains("/c"));
}

TEST(ReleaseKnobs, IgnoresValuesOfTheWrongType) {
  ReleaseKnobs knobs = parseReleaseKnobs(
      base::parseJson(R"({"/a": {"status": "302", "length": true, "extra_bytes": -1, "flip_bit": "3"}})"));
  // The path keeps its entry although none of its members is usable, -1 included, since byte
  // counts are unsigned. The result equals a fault-free default.
  EXPECT_EQ(knobs.at("/a"), ReleaseFault{});
  EXPECT_TRUE(parseReleaseKnobs(base::parseJson("[1]")).empty());
}

}  // namespace
}  // namespace tessel::standins::release
