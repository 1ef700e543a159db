/*
 * Runs the plutil tool on property lists written to a temporary folder and checks exit status,
 * stdout and stderr. One sample list serves both accepted forms, conversion to JSON and extraction
 * of a single value. Files and keys that cannot be used must give 1, and calls of another form 64.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/temporary_folder.h"
#include "platform/tool_paths.h"
#include "standins/platform-tools/tests/tool_process.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using testing::runTool;
using testing::ToolRun;
using testing::writeFile;

// Holds one value of each kind the tests ask for. The spaces around "padded" would show up
// trimming, and the slashes in the origin show how JSON output escapes them.
const std::string kInfoPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>CFBundleIdentifier</key><string>app.tessel.test</string>
  <key>CFBundleShortVersionString</key><string>1.2.3</string>
  <key>TesselServerOrigin</key><string>https://test.tessel.example/</string>
  <key>LSMinimumSystemVersion</key><integer>14</integer>
  <key>LSUIElement</key><true/>
  <key>Scale</key><real>1.5</real>
  <key>Nested</key><dict><key>Inner</key><string> padded </string></dict>
  <key>List</key><array><string>zero</string><string>one</string></array>
</dict>
</plist>
)";

class PlutilToolTest : public ::testing::Test {
 protected:
  ToolRun plutil(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"plutil"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(platform::buildToolPaths().plutil, argv, {"PATH=/usr/bin:/bin"});
  }
  // Returns the path, so a test can write a file and name it in the same call.
  fs::path file(const std::string& name, const std::string& content) {
    fs::path path = folder_.path() / name;
    writeFile(path, content);
    return path;
  }

  fs::path folderPath() const { return folder_.path(); }

 private:
  tessel::testing::TemporaryFolder folder_;
};

TEST_F(PlutilToolTest, ConvertsToJson) {
  // The dash after -o stands for stdout, which runTool captures.
  ToolRun run = plutil({"-convert", "json", "-o", "-", file("Info.plist", kInfoPlist).string()});
  ASSERT_EQ(run.status, 0) << run.err;
  base::Json json = base::parseJson(run.out);
  EXPECT_EQ(json["CFBundleIdentifier"], "app.tessel.test");
  // The integer and the boolean must arrive as JSON values of their own type, not as text.
  EXPECT_EQ(json["LSMinimumSystemVersion"], 14);
  EXPECT_EQ(json["LSUIElement"], true);
  EXPECT_EQ(json["List"], base::Json({"zero", "one"}));
  // Looked up in the raw output, because parsing turns an escaped slash and a plain one into the
  // same text.
  EXPECT_NE(run.out.find("https:\\/\\/test.tessel.example\\/"), std::string::npos);
}

TEST_F(PlutilToolTest, ExtractsRawValues) {
  fs::path plist = file("Info.plist", kInfoPlist);
  struct Case {
    std::string key;
    int status;
    std::string out;
  };
  // Dots separate the steps of a key path. List.1 counts from zero and gives "one", while List.2
  // is past the end of two items. Going below a string fails, and so does asking for a dictionary
  // or an array, which have no raw form. Printed values end in a newline.
  for (const Case& c : std::vector<Case>{
           {"CFBundleShortVersionString", 0, "1.2.3\n"},
           {"LSMinimumSystemVersion", 0, "14\n"},
           {"LSUIElement", 0, "true\n"},
           {"Scale", 0, "1.5\n"},
           {"Nested.Inner", 0, " padded \n"},
           {"List.1", 0, "one\n"},
           {"List.2", 1, ""},
           {"List.x", 1, ""},
           {"Missing", 1, ""},
           {"Nested.Missing", 1, ""},
           {"CFBundleIdentifier.deeper", 1, ""},
           {"Nested", 1, ""},
           {"List", 1, ""},
       }) {
    ToolRun run = plutil({"-extract", c.key, "raw", "-o", "-", plist.string()});
    EXPECT_EQ(run.status, c.status) << c.key;
    EXPECT_EQ(run.out, c.out) << c.key;
    // A failure leaves stdout empty and explains itself on stderr.
    if (c.status != 0) {
      EXPECT_FALSE(run.err.empty()) << c.key;
    }
  }
}

TEST_F(PlutilToolTest, RefusedFilesAndArgumentVectors) {
  // The text alone is 1048576 bytes and the tags add 57, so the file is just over 1 MiB. It is
  // well formed otherwise, which leaves its size as the reason for refusal.
  std::string large = "<plist><dict><key>k</key><string>" + std::string(1024 * 1024, 'x') +
                      "</string></dict></plist>";
  for (const fs::path& bad : {file("binary.plist", "bplist00\x01\x02"),
                              file("malformed.plist", "<plist><dict><key>k</key>"),
                              file("large.plist", large), folderPath() / "missing.plist"}) {
    // Both forms are tried on each file, since both have to read it first.
    EXPECT_EQ(plutil({"-convert", "json", "-o", "-", bad.string()}).status, 1) << bad;
    EXPECT_EQ(plutil({"-extract", "k", "raw", "-o", "-", bad.string()}).status, 1) << bad;
  }
  fs::path plist = file("Info.plist", kInfoPlist);
  // The key k is not in this list, yet 64 is expected and not 1: the form of the call is what
  // counts.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {plist.string()},
           {"-convert", "xml1", "-o", "-", plist.string()},
           {"-convert", "json", plist.string()},
           {"-convert", "json", "-o", "out.json", plist.string()},
           {"-extract", "k", "json", "-o", "-", plist.string()},
           {"-extract", "k", "raw", "-o", "-"},
           {"-lint", plist.string()},
       }) {
    EXPECT_EQ(plutil(arguments).status, 64);
  }
}

}  // namespace
}  // namespace tessel::standins
