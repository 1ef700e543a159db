/*
 * Tests makeBatchFolder against a real temporary folder: two calls must give distinct private
 * folders, and a missing output folder must give an error.
 */
#include "pptxcheck/batch_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

TEST(PptxBatchFolder, EachCallMakesANewPrivateFolder) {
  tessel::testing::TemporaryFolder output;
  std::string first = makeBatchFolder(output.path().string());
  // The trailing slash checks that both spellings of the output folder lead to the same parent.
  std::string second = makeBatchFolder(output.path().string() + "/");
  EXPECT_NE(first, second);
  for (const auto& path : {first, second}) {
    std::filesystem::path folder(path);
    EXPECT_EQ(folder.parent_path(), output.path());
    EXPECT_TRUE(folder.filename().string().starts_with("pptx-check-")) << path;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask includes the setuid, setgid and sticky bits, so none of them may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
  }
}

TEST(PptxBatchFolder, AMissingOutputFolderFailsWithTheMkdirError) {
  tessel::testing::TemporaryFolder output;
  auto failure = failureOf([&] { makeBatchFolder((output.path() / "absent").string()); });
  ASSERT_TRUE(failure);
  // Only the start and the system's reason are compared, as the temporary path varies between
  // runs.
  EXPECT_TRUE(failure->message().starts_with("mkdir "));
  EXPECT_NE(failure->message().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tessel::pptxcheck
