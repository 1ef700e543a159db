/*
 * Loads device files of many shapes and checks the pairing state and the error message that come
 * out. A missing file means not paired and is no error, while a file that is present but unusable
 * gives not paired together with a message. That message is built from an outer text and a reason,
 * both translated when a runtime context supplies tables. Most tests install no context and so
 * expect the English texts.
 */
#include "config/orrin_device_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "config/messages.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/localization_fixtures.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::config {
namespace {

namespace fs = std::filesystem;

// Written out in English instead of taken from the message constant, since the tests that use it
// run without translation tables.
constexpr const char* kPrefix = "Unable to read device identity: ";
// The one content here that gives a paired state on its own. Its endpoint and node_id must agree
// with kPaired below.
constexpr const char* kComplete =
    R"({"endpoint":"wss://relay.example.net","node_id":"node-7","device_id":"dev-1",)"
    R"("device_token":"tok-secret"})";

enum class Layout { none, file, fifo, folder };

struct DeviceCase {
  const char* name;
  Layout layout;
  std::string content;
  OrrinDeviceStatus expectedState;  // errorMessage is checked by prefix below
  // None means that load must report no error. A case gives just the prefix when any reason will
  // do, or the full message when the reason matters.
  std::optional<std::string> messagePrefix;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

class OrrinDeviceStatusTest : public ::testing::TestWithParam<DeviceCase> {
 protected:
  fs::path deviceFile() const { return folder_.path() / ".tessel" / "orrin" / "device.json"; }

  void layOut(Layout layout, const std::string& content) {
    // The parent folders are made for each layout, so with "none" only the file itself is missing.
    fs::create_directories(deviceFile().parent_path());
    switch (layout) {
      case Layout::none:
        break;
      case Layout::file:
        std::ofstream(deviceFile(), std::ios::binary) << content;
        break;
      case Layout::fifo:
        // A failed assertion here leaves only layOut, not the test that called it.
        ASSERT_EQ(::mkfifo(deviceFile().c_str(), 0600), 0);
        break;
      case Layout::folder:
        fs::create_directory(deviceFile());
        break;
    }
  }

  tessel::testing::TemporaryFolder folder_;
};

TEST_P(OrrinDeviceStatusTest, LoadGivesTheState) {
  const DeviceCase& c = GetParam();
  layOut(c.layout, c.content);
  // Starts after the layout is made, so only load is timed. An ordinary open of a named pipe for
  // reading waits until a writer appears, and this pipe never gets one.
  auto started = std::chrono::steady_clock::now();
  OrrinDeviceStatus status = OrrinDeviceStatus::load(deviceFile());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

  EXPECT_EQ(status.isPaired, c.expectedState.isPaired);
  EXPECT_EQ(status.endpoint, c.expectedState.endpoint);
  EXPECT_EQ(status.nodeID, c.expectedState.nodeID);
  // Must be an assertion that ends the test, because the lines below dereference the message.
  ASSERT_EQ(status.errorMessage.has_value(), c.messagePrefix.has_value())
      << status.errorMessage.value_or("<none>");
  if (c.messagePrefix) {
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(status.errorMessage->rfind(*c.messagePrefix, 0), 0u) << *status.errorMessage;
    // Something must follow the prefix, so an error with an empty reason fails.
    EXPECT_GT(status.errorMessage->size(), std::string_view(kPrefix).size()) << "no reason";
    EXPECT_EQ(status.errorMessage->find("tok-secret"), std::string::npos);
  }
}

// Also the expected state for files with errors. LoadGivesTheState compares pairing, endpoint and
// node only, so the missing message here doesn't matter.
const OrrinDeviceStatus kNotPaired{};
const OrrinDeviceStatus kPaired{true, "wss://relay.example.net", "node-7", std::nullopt};
const std::string kInvalidMessage = std::string(kPrefix) + std::string(kDeviceIdentityFileInvalid);

// The cases separate three outcomes. No file gives no message. A member that is an empty string
// gives the fixed "invalid" message, although the JSON is well formed. Broken JSON, a wrong type,
// null or something other than a regular file gives a reason whose exact text is left to
// ReasonsNameTheProblem. Unknown members are ignored, and a failed load must not leave an endpoint
// or node behind, even when the file held a good one.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrrinDeviceStatusTest,
    ::testing::Values(
        DeviceCase{"NoFile", Layout::none, "", kNotPaired, std::nullopt},
        DeviceCase{"Complete", Layout::file, kComplete, kPaired, std::nullopt},
        DeviceCase{"ExtraMember", Layout::file,
                   R"({"endpoint":"wss://relay.example.net","node_id":"node-7","device_id":"d",)"
                   R"("device_token":"t","paired_at":12})",
                   kPaired, std::nullopt},
        DeviceCase{"EmptyObject", Layout::file, "{}", kNotPaired, kPrefix},
        DeviceCase{"EmptyToken", Layout::file,
                   R"({"endpoint":"e","node_id":"n","device_id":"d","device_token":""})",
                   kNotPaired, kInvalidMessage},
        DeviceCase{"EmptyEndpoint", Layout::file,
                   R"({"endpoint":"","node_id":"n","device_id":"d","device_token":"t"})",
                   kNotPaired, kInvalidMessage},
        DeviceCase{"NotJson", Layout::file, "endpoint=wss://relay", kNotPaired, kPrefix},
        DeviceCase{"EmptyFile", Layout::file, "", kNotPaired, kPrefix},
        DeviceCase{"WrongType", Layout::file,
                   R"({"endpoint":"e","node_id":7,"device_id":"d","device_token":"t"})", kNotPaired,
                   kPrefix},
        DeviceCase{"NullMember", Layout::file,
                   R"({"endpoint":"e","node_id":"n","device_id":null,"device_token":"t"})",
                   kNotPaired, kPrefix},
        DeviceCase{"TopLevelArray", Layout::file, R"([{"endpoint":"e"}])", kNotPaired, kPrefix},
        DeviceCase{"NamedPipe", Layout::fifo, "", kNotPaired, kPrefix},
        DeviceCase{"Folder", Layout::folder, "", kNotPaired, kPrefix}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrrinDeviceStatusMessageTest, ReasonsNameTheProblem) {
  tessel::testing::TemporaryFolder folder;
  fs::path file = folder.path() / "device.json";
  struct Reason {
    std::string content;
    std::string reason;
  };
  // Each content reaches a different point: a missing member, a member of the wrong type, a top
  // level that isn't an object, and text that isn't JSON. The last is 2,097,152 spaces, which must
  // give the plain format reason.
  const std::vector<Reason> reasons = {
      {R"({"endpoint":"e","node_id":"n","device_id":"d"})",
       "The data couldn't be read because the member \"device_token\" is missing."},
      {R"({"endpoint":"e","node_id":7,"device_id":"d","device_token":"t"})",
       "The data couldn't be read because the member \"node_id\" is not a string."},
      {"[]", "The data couldn't be read because it isn't a JSON object."},
      {"not json", "The data couldn't be read because it isn't in the correct format."},
      {std::string(2 * 1024 * 1024, ' '),
       "The data couldn't be read because it isn't in the correct format."},
  };
  for (const Reason& r : reasons) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // load reads it.
    std::ofstream(file, std::ios::trunc) << r.content;
    EXPECT_EQ(OrrinDeviceStatus::load(file).errorMessage, kPrefix + r.reason)
        << r.content.substr(0, 80);
  }
  // The file has to go first, since a folder can't be created over it.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(OrrinDeviceStatus::load(file).errorMessage,
            std::string(kPrefix) + "The device file is not a regular file.");
}

TEST(OrrinDeviceStatusMessageTest, MessageFollowsKestrelUILanguage) {
  tessel::testing::TemporaryFolder folder;
  auto bundle = testing::FixtureBundle::create(folder.path(), testing::FixtureIdentity::production);
  testing::TestRuntimeContext context({.bundle = bundle.mainBundle()});
  // Set before the loads, because the message is put into words while loading.
  context.setUserInterfaceLanguage("zh-Hans");
  fs::path file = folder.path() / "device.json";
  std::ofstream(file) << R"({"endpoint":"e","node_id":"n","device_id":"d","device_token":""})";

  LocalizationTable chinese = testing::readSourceTable(TesselLanguage::simplifiedChinese);
  std::string expected = chinese.at(std::string(kUnableToReadDeviceIdentity));
  // Builds the expected text by hand: the 2 is the length of "%@", which the translated reason
  // replaces. If the translation had no placeholder, find would give npos and replace would throw.
  expected.replace(expected.find("%@"), 2, chinese.at(std::string(kDeviceIdentityFileInvalid)));
  EXPECT_EQ(OrrinDeviceStatus::load(file).errorMessage, expected);

  // The reason is translated too, with the member's name filled in.
  std::ofstream(file, std::ios::trunc) << R"({"endpoint":"e","node_id":"n","device_id":"d"})";
  std::string reason = chinese.at(std::string(kDeviceFileMemberMissing));
  // Filled from the inside out: the member's name goes into the reason, then the reason into the
  // outer message. The name is a JSON key and stays untranslated.
  reason.replace(reason.find("%@"), 2, "device_token");
  expected = chinese.at(std::string(kUnableToReadDeviceIdentity));
  expected.replace(expected.find("%@"), 2, reason);
  EXPECT_EQ(OrrinDeviceStatus::load(file).errorMessage, expected);
}

TEST(OrrinDeviceStatusMessageTest, FollowsALinkToTheFile) {
  tessel::testing::TemporaryFolder folder;
  std::ofstream(folder.path() / "real.json") << kComplete;
  fs::create_symlink(folder.path() / "real.json", folder.path() / "device.json");
  // Compares the whole status, so a link must also leave no error message. This differs from
  // TesselPrivateFiles::readPrivate, which refuses links.
  EXPECT_EQ(OrrinDeviceStatus::load(folder.path() / "device.json"), kPaired);
}

}  // namespace
}  // namespace tessel::config
