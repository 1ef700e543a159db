/*
 * Checks that windowTitle() uses the display name of a valid deployment record and otherwise falls
 * back to "Tessel". Each case gives FixedMainBundle a dictionary: the complete testRecord(), an
 * empty one, or a copy with a single field spoiled.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/shell/tessel_shell.h"
#include "base/json.h"
#include "config/deployment_metadata.h"
#include "platform/main_bundle.h"

namespace tessel::app {
namespace {

// The origin is computed for the same environment the record names, since the two have to agree
// for the record to be accepted.
base::Json testRecord() {
  return {{"TesselDeployEnvironment", "test"},
          {"CFBundleIdentifier", "app.tessel.test"},
          {"CFBundleDisplayName", "Tessel Test"},
          {"TesselSourceCommit", std::string(40, 'c')},
          {"TesselServerOrigin",
           std::string(config::expectedServerOrigin(
               config::TesselDeploymentMetadata::Environment::test))},
          {"CFBundleShortVersionString", "1.4.2"}};
}

TEST(WindowTitle, IsTheRecordsDisplayNameOrTheProductNameWhenTheRecordCannotBeRead) {
  base::Json withoutVersion = testRecord();
  withoutVersion.erase("CFBundleShortVersionString");
  base::Json otherOrigin = testRecord();
  // A well-formed origin that is not the test environment's, so the record is refused although its
  // display name is present.
  otherOrigin["TesselServerOrigin"] = "https://elsewhere.example";
  struct Case {
    const char* name;
    base::Json dictionary;
    std::string title;
  };
  const Case cases[] = {
      {"a readable record", testRecord(), "Tessel Test"},
      {"no Info.plist", base::Json::object(), "Tessel"},
      {"no version", withoutVersion, "Tessel"},
      {"another origin", otherOrigin, "Tessel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windowTitle(platform::FixedMainBundle(std::nullopt, c.dictionary)), c.title);
  }
}

}  // namespace
}  // namespace tessel::app
