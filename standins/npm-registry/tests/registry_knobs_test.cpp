/*
 * Checks how the registry's knob object is read: members of the right type fill the fields of
 * RegistryKnobs, and anything else leaves the defaults in place without an error.
 */
#include "standins/npm-registry/registry_knobs.h"

#include <gtest/gtest.h>

namespace tessel::standins::npm_registry {
namespace {

TEST(RegistryKnobsTest, ReadsEveryKnobAndIgnoresWrongTypes) {
  base::Json knobs = base::parseJson(R"({
    "status": 503, "redirect": {"status": 301, "location": "http://127.0.0.1:9/elsewhere"},
    "body_bytes": 1048576, "latest_body": "not json", "stall_ms": 1500,
    "tarball_host": {"dep": "localhost", "bad": 1}, "wrong_integrity": ["dep", 2],
    "latest": {"@scope/name": "1.1.0"}})");
  RegistryKnobs parsed = parseRegistryKnobs(knobs);
  EXPECT_EQ(parsed.status, 503);
  EXPECT_EQ(parsed.redirectStatus, 301);
  EXPECT_EQ(parsed.redirectLocation, "http://127.0.0.1:9/elsewhere");
  EXPECT_EQ(parsed.bodyBytes, 1048576u);
  EXPECT_EQ(parsed.latestBody, "not json");
  EXPECT_EQ(parsed.stallMilliseconds, 1500);
  // Types are checked entry by entry: the number under "bad", like the 2 in wrong_integrity, is
  // dropped while the valid "dep" beside it is kept.
  EXPECT_EQ(parsed.tarballHost, (std::map<std::string, std::string>{{"dep", "localhost"}}));
  EXPECT_EQ(parsed.wrongIntegrity, (std::set<std::string>{"dep"}));
  EXPECT_EQ(parsed.latest, (std::map<std::string, std::string>{{"@scope/name", "1.1.0"}}));

  // A text for a number, a negative size and a list in place of an object are each ignored, so the
  // result equals an untouched RegistryKnobs.
  EXPECT_EQ(parseRegistryKnobs(base::parseJson(R"({"status": "500", "body_bytes": -1, "latest": []})")),
            RegistryKnobs{});
  EXPECT_EQ(parseRegistryKnobs(base::Json::array()), RegistryKnobs{});
}

}  // namespace
}  // namespace tessel::standins::npm_registry
