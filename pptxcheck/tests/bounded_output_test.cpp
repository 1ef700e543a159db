/*
 * Drives a BoundedOutput over real descriptors to pin down its behaviour at the byte limit. Blocks
 * that fit go to the file; the first byte too many makes write throw, after the part that fits has
 * been written. The tests open and close the descriptor themselves. The size in the failure
 * message is fixed text and does not follow the small limits used here.
 */
#include "pptxcheck/bounded_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

TEST(BoundedOutput, WritesWhatFitsThenCutsCancelsAndFails) {
  tessel::testing::TemporaryFolder folder;
  std::string path = folder.path() / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  int cancels = 0;
  BoundedOutput output(fd, path, 10, [&] { ++cancels; });

  output.write("0123");
  // Fills the limit exactly, 4 + 6 = 10 bytes: reaching the limit is not yet a cut, so the next
  // single byte is what fails.
  output.write("456789");
  EXPECT_FALSE(output.truncated());
  EXPECT_EQ(cancels, 0);

  auto failure = failureOf([&] { output.write("X"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "command output exceeds 16 MiB");
  EXPECT_TRUE(output.truncated());
  EXPECT_EQ(cancels, 1);
  ::close(fd);
  EXPECT_EQ(tessel::testing::readFile(path), "0123456789");
}

TEST(BoundedOutput, KeepsThePartOfABlockThatFits) {
  tessel::testing::TemporaryFolder folder;
  std::string path = folder.path() / "out";
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  BoundedOutput output(fd, path, 4, [] {});
  EXPECT_TRUE(failureOf([&] { output.write("abcdef"); }));
  EXPECT_EQ(output.written(), 4u);
  ::close(fd);
  EXPECT_EQ(tessel::testing::readFile(path), "abcd");
}

TEST(BoundedOutput, AFailedWriteIsTheFilesFailure) {
  std::string path = "/dev/full";
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Four of the six bytes fit, so they are tried first and the device refuses them. The write
  // error and the limit error are then both reported, one per line.
  BoundedOutput output(fd, path, 4, [] {});
  auto failure = failureOf([&] { output.write("abcdef"); });
  ::close(fd);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(),
            "write /dev/full: No space left on device\ncommand output exceeds 16 MiB");
}

}  // namespace
}  // namespace tessel::pptxcheck
