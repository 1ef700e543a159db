/*
 * Checks the two ways a file is read, hashing a presentation and reading a small file whole, at
 * their size limits and on things that are no regular file. Expected hashes are computed here from
 * bytes in memory, independent of the file code.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"
#include "pptxcheck/file_hash.h"
#include "pptxcheck/read_bounded.h"
#include "pptxcheck/sha256.h"

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;
using tessel::testing::TemporaryFolder;
using tessel::testing::writeFile;

std::string failureOfCall(const std::function<void()>& call) {
  auto failure = failureOf(call);
  return failure ? failure->message() : "";
}

// Growing an empty file leaves a hole that reads as zeros, so a 256 MiB file need not be written
// out.
void makeSparse(const fs::path& path, std::uint64_t size) {
  writeFile(path, "");
  fs::resize_file(path, size);
}

std::string hashOf(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hexDigest();
}

TEST(FileHash, AcceptsAPresentationAtTheLimitAndRefusesOneByteMore) {
  TemporaryFolder folder;
  fs::path source = folder.path() / "deck.pptx";
  makeSparse(source, kPresentationLimit);
  EXPECT_EQ(fileHash(source), hashOf(std::string(kPresentationLimit, '\0')));

  // The same file grows by one byte, which shows that the limit itself is still allowed.
  fs::resize_file(source, kPresentationLimit + 1);
  EXPECT_EQ(failureOfCall([&] { fileHash(source); }), "PPTX exceeds 256 MiB limit");
}

TEST(FileHash, FollowsALinkAndRefusesWhatIsNoRegularFile) {
  TemporaryFolder folder;
  writeFile(folder.path() / "deck.pptx", "deck");
  fs::create_symlink(folder.path() / "deck.pptx", folder.path() / "link.pptx");
  EXPECT_EQ(fileHash(folder.path() / "link.pptx"), hashOf("deck"));

  fs::create_directory(folder.path() / "folder.pptx");
  EXPECT_EQ(failureOfCall([&] { fileHash(folder.path() / "folder.pptx"); }), "regular file required");

  std::string missing = folder.path() / "missing.pptx";
  // A missing file gives two joined messages, the failed open first and the general refusal on the
  // next line.
  EXPECT_EQ(failureOfCall([&] { fileHash(missing); }),
            "open " + missing + ": No such file or directory\nregular file required");
}

// A FIFO without a writer would block a plain open for ever.
TEST(RegularFiles, AFifoIsRefusedAtOnce) {
  TemporaryFolder folder;
  fs::path fifo = folder.path() / "page-1.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The bound catches a refusal that comes late. An open that blocks for ever would hang the test
  // before the bound is looked at.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failureOfCall([&] { fileHash(fifo); }), "regular file required");
  EXPECT_EQ(failureOfCall([&] { readBounded(fifo, kReadBackLimit); }), "regular file required");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

TEST(ReadBounded, ReadsUpToItsLimitAndRefusesMore) {
  TemporaryFolder folder;
  fs::path file = folder.path() / "validate.stdout";
  writeFile(file, "0123456789");
  EXPECT_EQ(readBounded(file, 10), "0123456789");
  // Content over the limit is refused whole, not cut to nine bytes.
  EXPECT_EQ(failureOfCall([&] { readBounded(file, 9); }), "file exceeds limit");
  writeFile(file, "");
  // A limit of 0 still admits an empty file.
  EXPECT_EQ(readBounded(file, 0), "");
}

}  // namespace
}  // namespace tessel::pptxcheck
