#include "standins/kestrel/kestrel_knobs.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/temporary_folder.h"
#include "standins/common/standin_state.h"

namespace tessel::standins {
namespace {

TEST(KestrelKnobsTest, VerbKnobsAreReadByVerbName) {
  base::Json knobs = base::parseJson(R"({"verbs":{"service status":{"exit":3,"stdout":"x","stderr":"y",
      "delay_ms":5},"tunnel launch":{"crash_after_ms":100,"ignore_sigterm":true}}})");
  // An exit code or output that is not set stays empty, which differs from an exit code of 0 or an
  // empty text, while a missing delay is simply 0.
  EXPECT_EQ(verbKnob(knobs, "service status"), (VerbKnob{3, "x", "y", 5, std::nullopt, false}));
  EXPECT_EQ(verbKnob(knobs, "tunnel launch"), (VerbKnob{std::nullopt, std::nullopt, std::nullopt, 0, 100, true}));
  EXPECT_EQ(verbKnob(knobs, "--version"), VerbKnob{});
  // A "verbs" member of the wrong type counts as absent.
  EXPECT_EQ(verbKnob(base::parseJson(R"({"verbs":[]})"), "--version"), VerbKnob{});
}

TEST(KestrelKnobsTest, HttpAndListenerKnobs) {
  base::Json knobs = base::parseJson(R"({"mcp":{"status":500,"delay_ms":20,"redirect":"/x"},"health":7})");
  EXPECT_EQ(httpKnob(knobs, "mcp"), (HttpKnob{500, 20, std::string("/x")}));
  // The knob for health is the number 7 and not an object, so it is ignored as a whole.
  EXPECT_EQ(httpKnob(knobs, "health"), HttpKnob{});
  struct Case {
    const char* json;
    ListenerKnob expected;
  };
  // A delay without a mode already means late, and an unknown mode falls back to normal.
  const Case cases[] = {
      {R"({})", {ListenerMode::normal, 0}},
      {R"({"listener":{"mode":"late","delay_ms":300}})", {ListenerMode::late, 300}},
      {R"({"listener":{"delay_ms":300}})", {ListenerMode::late, 300}},
      {R"({"listener":{"mode":"missing"}})", {ListenerMode::missing, 0}},
      {R"({"listener":{"mode":"forked"}})", {ListenerMode::forked, 0}},
      {R"({"listener":{"mode":"sideways"}})", {ListenerMode::normal, 0}},
  };
  for (const auto& [json, expected] : cases) EXPECT_EQ(listenerKnob(base::parseJson(json)), expected) << json;
}

TEST(KestrelKnobsTest, TheStandinsKnobsFileOverridesTheBundleMemberByMember) {
  tessel::testing::TemporaryFolder folder;
  KestrelContext context;
  context.paths.appBundle = folder.path() / "Tessel.app";
  std::filesystem::create_directories(context.knobsFile().parent_path());

  // Expects an empty object, so the state folder must not hold any kestrel knobs when the test
  // begins.
  EXPECT_EQ(readKestrelKnobs(context), base::Json::object());
  std::ofstream(context.knobsFile()) << R"({"version":"1.0","orrin_connected":true})";
  EXPECT_EQ(readKestrelKnobs(context), base::parseJson(R"({"version":"1.0","orrin_connected":true})"));

  // Only the member named kestrel is taken: its version 2.0 replaces 1.0, orrin_connected stays
  // from the bundle, and the cloudflared part does not show up.
  writeKnobs(*standinStateFolder(), {{"kestrel", {{"version", "2.0"}}}, {"cloudflared", {{"x", 1}}}});
  EXPECT_EQ(readKestrelKnobs(context), base::parseJson(R"({"version":"2.0","orrin_connected":true})"));

  std::ofstream(context.knobsFile(), std::ios::trunc) << "{ broken";
  // A bundle file that does not parse counts as empty, so orrin_connected disappears while the
  // state folder's version still holds.
  EXPECT_EQ(readKestrelKnobs(context), base::parseJson(R"({"version":"2.0"})"));
}

TEST(KestrelKnobsTest, VersionComesFromTheKnobOrTheBundle) {
  struct Case {
    const char* info;
    const char* knobs;
    const char* version;
  };
  // Either Kestrel key in the bundle's information wins over CFBundleShortVersionString. A bundle
  // value is trimmed and gets a leading v if it has none, so " v2.0.0\n" gives v2.0.0. The knob is
  // used as written, which is why 2.0.0 stays without the v.
  const Case cases[] = {
      {R"({"CFBundleShortVersionString":"1.4.2"})", "{}", "v1.4.2"},
      {R"({"CFBundleShortVersionString":"1.4.2","KestrelReleaseVersion":"1.5.0"})", "{}", "v1.5.0"},
      {R"({"CFBundleShortVersionString":"1.4.2","KestrelRuntimeVersion":" v2.0.0\n"})", "{}", "v2.0.0"},
      {R"({"KestrelRuntimeVersion":"2.0.0"})", R"({"version":"2.0.0"})", "2.0.0"},
      {"{}", "{}", "v0.0.0"},
  };
  for (const auto& [info, knobs, version] : cases) {
    EXPECT_EQ(kestrelVersion(base::parseJson(info), base::parseJson(knobs)), version) << info << knobs;
  }
}

}  // namespace
}  // namespace tessel::standins
