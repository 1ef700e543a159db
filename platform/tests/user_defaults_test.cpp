/*
 * Tests a preferences store kept as one JSON file per identity, and its counterpart in memory. The
 * file is what counts: the tests edit it, damage it or block its path from outside and expect the
 * next read or write to go by what is there. They also watch the file's mode, leftover temporaries
 * and changes lost between threads.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
using base::Json;

using tessel::testing::modeOf;
using tessel::testing::writeFile;

class FileUserDefaultsTest : public ::testing::Test {
 protected:
  // Declared first because the two members below are built from its path.
  testing::TemporaryFolder home_;
  FileUserDefaults defaults_{home_.path(), "app.tessel.test"};
  fs::path file_ = home_.path() / "Library" / "Preferences" / "app.tessel.test.json";
};

TEST_F(FileUserDefaultsTest, MissingFileReadsEmptyAndIsNotCreatedByReads) {
  EXPECT_EQ(defaults_.file(), file_);
  EXPECT_EQ(defaults_.value("KestrelUILanguage"), std::nullopt);
  EXPECT_EQ(defaults_.stringValue("KestrelUILanguage"), std::nullopt);
  // Removing a key that is not there must not write anything, or the Library folder would exist
  // afterwards.
  defaults_.removeValue("KestrelUILanguage");
  EXPECT_FALSE(fs::exists(home_.path() / "Library"));
}

TEST_F(FileUserDefaultsTest, WritesAnOwnerOnlyFileInFoldersOfDefaultPermissions) {
  // Fixes the umask so that new folders come out as 0777 less 022, which is 0755. The file would
  // get 0644 that way, so its 0600 has to be asked for. The umask belongs to the whole process and
  // is put back.
  mode_t previous = ::umask(022);
  defaults_.setValue("menuLoginEnabled", true);
  ::umask(previous);

  EXPECT_EQ(modeOf(file_), 0600);
  // Library and Preferences are not the product's own: they get what the umask leaves.
  EXPECT_EQ(modeOf(home_.path() / "Library"), 0755);
  EXPECT_EQ(modeOf(home_.path() / "Library" / "Preferences"), 0755);
  EXPECT_EQ(fs::directory_iterator(file_.parent_path())->path(), file_) << "a temporary was left";
  std::ifstream stream(file_);
  EXPECT_EQ(Json::parse(stream), (Json{{"menuLoginEnabled", true}}));
}

TEST_F(FileUserDefaultsTest, ValuesRoundTripWithTypedReads) {
  defaults_.setValue("text", "zh-Hans");
  defaults_.setValue("flag", false);
  defaults_.setValue("number", 3);
  defaults_.setValue("nested", Json{{"a", Json::array({1, 2})}});
  defaults_.setValue("text", "en");

  EXPECT_EQ(defaults_.stringValue("text"), "en");
  // This compares with a present false, so a stored false must stay distinct from a missing key.
  EXPECT_EQ(defaults_.boolValue("flag"), false);
  EXPECT_EQ(defaults_.value("number"), Json(3));
  EXPECT_EQ(defaults_.value("nested"), (Json{{"a", Json::array({1, 2})}}));
  // A value of another type is none to the typed reads.
  EXPECT_EQ(defaults_.boolValue("text"), std::nullopt);
  EXPECT_EQ(defaults_.stringValue("flag"), std::nullopt);

  defaults_.removeValue("flag");
  EXPECT_EQ(defaults_.value("flag"), std::nullopt);
  EXPECT_EQ(defaults_.stringValue("text"), "en");
  EXPECT_EQ(modeOf(file_), 0600);
}

TEST_F(FileUserDefaultsTest, AnOutsideEditIsSeenOnTheNextRead) {
  defaults_.setValue("KestrelUILanguage", "en");
  EXPECT_EQ(defaults_.stringValue("KestrelUILanguage"), "en");

  // Written past the object, which therefore may not answer from values it remembers.
  writeFile(file_, R"({"KestrelUILanguage": "zh-Hans"})");
  EXPECT_EQ(defaults_.stringValue("KestrelUILanguage"), "zh-Hans");

  FileUserDefaults other(home_.path(), "app.tessel.test");
  other.removeValue("KestrelUILanguage");
  EXPECT_EQ(defaults_.value("KestrelUILanguage"), std::nullopt);

  // Another identity has a file of its own.
  FileUserDefaults production(home_.path(), "app.tessel");
  // This identity is a prefix of the other, yet its value must not show up there.
  production.setValue("KestrelUILanguage", "en");
  EXPECT_EQ(defaults_.value("KestrelUILanguage"), std::nullopt);
}

TEST_F(FileUserDefaultsTest, UnreadableFilesReadAsEmptyAndAreReplacedByAWrite) {
  fs::create_directories(file_.parent_path());
  // In turn: JSON cut short, an array, a bare string, an empty file, and bytes that are not valid
  // UTF-8. Each one reads as having no values and does not stop a later write.
  for (const std::string& content :
       {std::string("{\"flag\": tru"), std::string("[true]"), std::string("\"flag\""),
        std::string(""), std::string("\xff\xfe{}")}) {
    writeFile(file_, content);
    ::chmod(file_.c_str(), 0644);
    EXPECT_EQ(defaults_.value("flag"), std::nullopt) << content;

    defaults_.setValue("flag", true);
    EXPECT_EQ(defaults_.boolValue("flag"), true) << content;
    // The file had been opened up to 0644, so the write must set the mode itself and not carry the
    // old one over.
    EXPECT_EQ(modeOf(file_), 0600);
  }

  // The name must be free before the link is made. The link's target holds a valid flag, so only a
  // refusal to follow the link can give none.
  fs::remove(file_);
  fs::create_symlink(home_.path() / "elsewhere.json", file_);
  writeFile(home_.path() / "elsewhere.json", R"({"flag": true})");
  EXPECT_EQ(defaults_.value("flag"), std::nullopt) << "read through a symbolic link";
}

TEST_F(FileUserDefaultsTest, AChangeThatCannotBeWrittenIsLoggedAndDropped) {
  auto log = std::make_shared<CapturingSystemLog>();
  FileUserDefaults defaults(home_.path(), "app.tessel.test", log);
  // A folder with content at the file's path cannot be replaced by a file, so the write fails even
  // for root, whom a permission bit would not stop.
  fs::create_directories(file_ / "inside");

  EXPECT_NO_THROW(defaults.setValue("menuLoginEnabled", true));
  EXPECT_EQ(defaults.value("menuLoginEnabled"), std::nullopt);
  ASSERT_EQ(log->lines().size(), 1u);
  EXPECT_NE(log->lines()[0].find(file_.string()), std::string::npos) << log->lines()[0];
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  // The one entry is the blocking folder itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), {}), 1)
      << "a temporary was left";
}

TEST_F(FileUserDefaultsTest, ConcurrentChangesThroughOneObjectAreAllKept) {
  constexpr int kThreads = 8;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Every change rewrites the one shared file. Two threads starting from the same old content
      // would lose a key, so reading, changing and writing must happen as one step.
      threads.emplace_back([this, t] { defaults_.setValue("key" + std::to_string(t), t); });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(defaults_.value("key" + std::to_string(t)), Json(t));
}

TEST(MemoryUserDefaultsTest, StoresReplacesAndRemoves) {
  MemoryUserDefaults defaults(Json{{"menuLoginPreferenceInitialized", true}, {"text", "x"}});
  EXPECT_EQ(defaults.boolValue("menuLoginPreferenceInitialized"), true);

  defaults.setValue("text", "y");
  defaults.removeValue("menuLoginPreferenceInitialized");
  // Removing a key that was never stored has no effect and raises no error.
  defaults.removeValue("absent");

  EXPECT_EQ(defaults.stringValue("text"), "y");
  EXPECT_EQ(defaults.value("menuLoginPreferenceInitialized"), std::nullopt);
}

}  // namespace
}  // namespace tessel::platform
