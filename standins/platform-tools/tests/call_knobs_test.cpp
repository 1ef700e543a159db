/*
 * Checks how knobs are read from JSON and chosen for one tool and verb. The first test feeds
 * literal objects to the parser, and the second goes through the state folder that callKnobs
 * reads.
 */
#include "standins/platform-tools/call_knobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

using base::Json;

TEST(CallKnobsTest, VerbKnobsWinOverTheToolsOwn) {
  struct Case {
    std::string name;
    Json toolKnobs;
    CallKnobs attach;
  };
  // An exit of 0 must parse to the same value as no knob at all. In the last row each value has
  // the wrong type, "attach" included, and the result is still the default.
  for (const Case& c : std::vector<Case>{
           {"none", Json::object(), {}},
           {"tool exit", {{"exit", 2}}, {.exitStatus = 2}},
           {"exit zero never forces a pass", {{"exit", 0}}, {}},
           {"fail", {{"fail", true}}, {.exitStatus = 1}},
           {"verb exit over tool exit", {{"exit", 2}, {"attach", {{"exit", 5}}}}, {.exitStatus = 5}},
           {"another verb's knob", {{"detach", {{"exit", 5}}}}, {}},
           {"hang", {{"attach", {{"hang", true}}}}, {.hang = true}},
           {"delay", {{"delay", 0.25}}, {.delaySeconds = 0.25}},
           {"wrong types are ignored",
            {{"exit", "3"}, {"hang", 1}, {"delay", "long"}, {"attach", 7}},
            {}},
       }) {
    EXPECT_EQ(parseCallKnobs(c.toolKnobs, "attach"), c.attach) << c.name;
  }
}

TEST(CallKnobsTest, ReadFromTheStateFolderOnEachCall) {
  auto folder = standinStateFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(callKnobs("hdiutil", "attach"), CallKnobs{});
  // Nothing is reloaded between writing and asking, so a cached first answer would fail here.
  writeKnobs(*folder, {{"hdiutil", {{"attach", {{"exit", 1}}}}}});
  EXPECT_EQ(callKnobs("hdiutil", "attach"), CallKnobs{.exitStatus = 1});
  EXPECT_EQ(callKnobs("codesign", "attach"), CallKnobs{});
  writeKnobs(*folder, Json::object());
  EXPECT_EQ(callKnobs("hdiutil", "attach"), CallKnobs{});
}

}  // namespace
}  // namespace tessel::standins
