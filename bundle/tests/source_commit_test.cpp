/*
 * Runs the commit lookup against real repositories made in temporary folders. The result is either
 * the checked-out commit or 40 zeros, and a missing commit, folder or git program must give the
 * zeros rather than an error.
 */
#include "bundle/source_commit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "base/text.h"
#include "platform/process_runner.h"

namespace tessel::bundle {
namespace {

const std::string kGit = "/usr/bin/git";
const std::string kNoCommit(40, '0');

// The folder and author settings go in front because git takes them only before the subcommand; a
// fixed author lets commits work on machines without a git configuration.
std::string git(const std::filesystem::path& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-C", folder.string(), "-c", "user.name=Test", "-c",
                                       "user.email=test@example.invalid"});
  auto result = platform::LiveProcessRunner().run(kGit, arguments, {}, std::nullopt);
  EXPECT_EQ(result.status, 0) << result.output;
  return base::trimBlanksAndLineBreaks(result.output);
}

TEST(SourceCommitTest, TheCheckedOutCommitOfARepository) {
  testing::TemporaryFolder folder;
  git(folder.path(), {"init", "-q"});
  // A repository without commits has no HEAD to name.
  EXPECT_EQ(checkedOutCommit(folder.path(), kGit), kNoCommit);

  // An empty commit needs no files, yet gives HEAD a commit to name.
  git(folder.path(), {"commit", "-q", "--allow-empty", "-m", "first"});
  std::string first = git(folder.path(), {"rev-parse", "HEAD"});
  EXPECT_EQ(checkedOutCommit(folder.path(), kGit), first);

  git(folder.path(), {"commit", "-q", "--allow-empty", "-m", "second"});
  std::string second = checkedOutCommit(folder.path(), kGit);
  EXPECT_NE(second, first);
  EXPECT_EQ(second.size(), 40u);
}

TEST(SourceCommitTest, ZerosOutsideACheckoutOrWithoutGit) {
  testing::TemporaryFolder folder;
  // Git also searches parent folders, so this relies on the temporary folder not lying inside a
  // checkout.
  EXPECT_EQ(checkedOutCommit(folder.path(), kGit), kNoCommit);
  EXPECT_EQ(checkedOutCommit(folder.path() / "missing", kGit), kNoCommit);
  EXPECT_EQ(checkedOutCommit(folder.path(), (folder.path() / "no-git").string()), kNoCommit);
}

}  // namespace
}  // namespace tessel::bundle
