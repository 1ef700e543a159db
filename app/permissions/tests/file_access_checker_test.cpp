/*
 * Checks how FileAccessPermissionChecker sorts a path into accessible, denied, missing or
 * unavailable. What is at the path decides first: only an existing folder reaches the lister, and
 * the error the lister throws then picks the state. Some tests inject a lister that throws or
 * records, while others run the live one on real folders, files and links in a temporary folder.
 * The last test covers the standard locations built without a check, whose titles follow the app
 * language.
 */
#include "app/permissions/file_access_checker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/testing/fixture_bundle.h"
#include "config/testing/test_runtime_context.h"

namespace tessel::app {
namespace {

namespace fs = std::filesystem;
using config::testing::FixtureBundle;
using config::testing::FixtureIdentity;
using config::testing::TestRuntimeContext;

// A lister that fails as the system would for a folder closed to the app (CI runs as root, so a
// real folder never refuses), and records what it was asked to list.
struct FailingLister {
  // A default error code holds 0 and tests false, so the lister then returns normally and the
  // folder counts as listable.
  std::error_code error;
  // Shared so that a copy of the lister records into the same vector the test reads. The pointer
  // also lets the const call operator append.
  std::shared_ptr<std::vector<fs::path>> listed = std::make_shared<std::vector<fs::path>>();

  void operator()(const fs::path& folder) const {
    // Recorded before the throw, so a refused listing still counts; each error case expects
    // exactly one.
    listed->push_back(folder);
    if (error) throw std::system_error(error, "opendir " + folder.string());
  }
};

struct ListingCase {
  const char* name;
  std::error_code error;
  FileAccessState expected;
};

class ListingFailureTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingFailureTest, MapsTheListingError) {
  tessel::testing::TemporaryFolder home;
  FailingLister lister{GetParam().error};
  FileAccessPermissionChecker checker(lister);
  EXPECT_EQ(checker.check("Work", home.path()),
            (FileAccessCheck{"Work", home.path(), GetParam().expected}));
  EXPECT_EQ(*lister.listed, std::vector<fs::path>{home.path()});
}

// The two denied cases differ in both number and category, so a checker that knew only EACCES, or
// only the generic category, would fail one of them.
INSTANTIATE_TEST_SUITE_P(
    Errors, ListingFailureTest,
    ::testing::Values(ListingCase{"listable", {}, FileAccessState::accessible},
                      ListingCase{"EACCES", std::error_code(EACCES, std::generic_category()),
                                  FileAccessState::denied},
                      ListingCase{"EPERM", std::error_code(EPERM, std::system_category()),
                                  FileAccessState::denied},
                      ListingCase{"EIO", std::error_code(EIO, std::generic_category()),
                                  FileAccessState::unavailable},
                      // The same number in another domain is not a permission error.
                      ListingCase{"otherDomain", std::error_code(EACCES, std::iostream_category()),
                                  FileAccessState::unavailable}),
    [](const auto& info) { return std::string(info.param.name); });

// A runtime_error carries no code to sort by. It must still not escape check(), which answers
// unavailable.
TEST(FileAccessCheckerTest, ListerThrowingSomethingElseGivesUnavailable) {
  tessel::testing::TemporaryFolder home;
  FileAccessPermissionChecker checker([](const fs::path&) { throw std::runtime_error("gone"); });
  EXPECT_EQ(checker.check("x", home.path()).state, FileAccessState::unavailable);
}

// A link is judged by its target: "link" leads to a folder and is accessible, "dangling" leads
// nowhere and is missing. A regular file is missing too, since there is no folder at that path.
TEST(FileAccessCheckerTest, ProbesRealFoldersFollowingLinks) {
  tessel::testing::TemporaryFolder root;
  fs::create_directories(root.path() / "folder" / "inner");
  tessel::testing::writeFile(root.path() / "plain", "x");
  fs::create_directory_symlink(root.path() / "folder", root.path() / "link");
  fs::create_symlink(root.path() / "nowhere", root.path() / "dangling");
  FileAccessPermissionChecker checker;

  EXPECT_EQ(checker.check("Folder", root.path() / "folder").state, FileAccessState::accessible);
  EXPECT_EQ(checker.check("Link", root.path() / "link").state, FileAccessState::accessible);
  EXPECT_EQ(checker.check("Plain", root.path() / "plain").state, FileAccessState::missing);
  EXPECT_EQ(checker.check("Dangling", root.path() / "dangling").state, FileAccessState::missing);
  EXPECT_EQ(checker.check("Absent", root.path() / "absent").state, FileAccessState::missing);
}

// Comparing error codes compares number and category, so the live lister must report errno in the
// generic category; the same number in the system category would fail here. ADD_FAILURE is reached
// only when listing wrongly succeeds.
TEST(FileAccessCheckerTest, TheLiveListerReportsTheSystemsErrno) {
  tessel::testing::TemporaryFolder root;
  tessel::testing::writeFile(root.path() / "plain", "x");
  for (const auto& [path, code] :
       {std::pair{root.path() / "plain", ENOTDIR}, std::pair{root.path() / "absent", ENOENT}}) {
    try {
      listFolder(path);
      ADD_FAILURE() << path;
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code(), std::error_code(code, std::generic_category())) << path;
    }
  }
  EXPECT_NO_THROW(listFolder(root.path()));
}

// Each location has a different fate: Desktop is a folder, Documents a plain file, Downloads
// absent. Only Desktop may reach the lister, as the other two are settled beforehand.
TEST(FileAccessCheckerTest, StandardLocationsProbeEachFolderInOrder) {
  tessel::testing::TemporaryFolder home;
  fs::create_directory(home.path() / "Desktop");
  tessel::testing::writeFile(home.path() / "Documents", "not a folder");
  FailingLister lister;
  FileAccessPermissionChecker checker(lister);

  std::vector<FileAccessCheck> expected = {
      {"Desktop", home.path() / "Desktop", FileAccessState::accessible},
      {"Documents", home.path() / "Documents", FileAccessState::missing},
      {"Downloads", home.path() / "Downloads", FileAccessState::missing}};
  EXPECT_EQ(checker.standardLocations(home.path()), expected);
  EXPECT_EQ(*lister.listed, std::vector<fs::path>{home.path() / "Desktop"});
}

TEST(FileAccessCheckerTest, UncheckedLocationsAreTranslatedAndListNothing) {
  tessel::testing::TemporaryFolder root;
  FixtureBundle bundle = FixtureBundle::create(root.path(), FixtureIdentity::production);
  // Must exist before the call below, which takes no language argument: the Japanese titles come
  // from this context's preferred languages.
  TestRuntimeContext context({.bundle = bundle.mainBundle(), .preferredLanguages = {"ja"}});
  fs::path home = root.path() / "no-such-home";

  std::vector<FileAccessCheck> expected = {
      {"デスクトップ", home / "Desktop", FileAccessState::notChecked},
      {"書類", home / "Documents", FileAccessState::notChecked},
      {"ダウンロード", home / "Downloads", FileAccessState::notChecked}};
  EXPECT_EQ(FileAccessPermissionChecker::uncheckedStandardLocations(home), expected);
  // The home was never created, and building the list must not create it.
  EXPECT_FALSE(fs::exists(home));
}

}  // namespace
}  // namespace tessel::app
