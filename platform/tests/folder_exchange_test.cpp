/*
 * Runs exchangePaths on real folders in a temporary place: the two names trade their content, and
 * a missing side makes the call throw std::system_error while the other side stays as it was. The
 * text in the marker files, old or new, tells which folder lies under which name afterwards.
 */
#include "platform/folder_exchange.h"

#include <gtest/gtest.h>

#include <system_error>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using tessel::testing::writeFile;

TEST(FolderExchangeTest, SwapsTwoFoldersWithTheirContent) {
  tessel::testing::TemporaryFolder work;
  writeFile(work.path() / "current/file", "old");
  writeFile(work.path() / "candidate/file", "new");
  exchangePaths(work.path() / "current", work.path() / "candidate");
  EXPECT_EQ(readFile(work.path() / "current/file"), "new");
  EXPECT_EQ(readFile(work.path() / "candidate/file"), "old");
}

TEST(FolderExchangeTest, FailsAndChangesNothingWhenOneSideIsMissing) {
  tessel::testing::TemporaryFolder work;
  writeFile(work.path() / "current/file", "old");
  try {
    exchangePaths(work.path() / "current", work.path() / "candidate");
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  EXPECT_EQ(readFile(work.path() / "current/file"), "old");
  // A failed exchange must not leave anything under the missing name either, not even an empty
  // folder.
  EXPECT_FALSE(fs::exists(work.path() / "candidate"));
}

}  // namespace
}  // namespace tessel::platform
