/*
 * Checks the copy of the source presentation into a batch folder. The fixture's report carries the
 * two paths in and the two hashes out, and failure() runs the copy on it and returns the message,
 * or nothing on success. Each call is a new attempt on the same paths.
 */
#include "pptxcheck/snapshot.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"
#include "pptxcheck/file_hash.h"

namespace tessel::pptxcheck {
namespace {

namespace fs = std::filesystem;
using tessel::testing::readFile;
using tessel::testing::writeFile;

class SnapshotTest : public ::testing::Test {
 protected:
  // The batch folder exists but neither file does; each test sets up the source it needs.
  SnapshotTest() {
    report.source = folder.path() / "deck.pptx";
    report.snapshot = folder.path() / "batch" / "snapshot.pptx";
    fs::create_directory(folder.path() / "batch");
  }
  std::string failure() {
    auto failure = failureOf([&] { takeSnapshot(report); });
    return failure ? failure->message() : "";
  }

  tessel::testing::TemporaryFolder folder;
  Report report;
};

TEST_F(SnapshotTest, CopiesIntoAReadOnlySnapshotWithEqualHashes) {
  writeFile(folder.path() / "real.pptx", "PK deck bytes");
  fs::create_symlink(folder.path() / "real.pptx", report.source);
  EXPECT_EQ(failure(), "");
  EXPECT_EQ(readFile(report.snapshot), "PK deck bytes");
  EXPECT_EQ(tessel::testing::modeOf(report.snapshot), 0400u);
  // The source is a link, and its hash must be that of the file it leads to.
  EXPECT_EQ(report.source_sha256, fileHash(folder.path() / "real.pptx"));
  EXPECT_EQ(report.snapshot_sha256, report.source_sha256);
}

TEST_F(SnapshotTest, RefusesWhatIsNoRegularFileOrTooLargeBeforeCopying) {
  fs::create_directory(report.source);
  EXPECT_EQ(failure(), "read source: regular file required");
  // The name must be free again before the next kind of source is made, as mkfifo fails on an
  // existing one.
  fs::remove(report.source);

  ASSERT_EQ(::mkfifo(report.source.c_str(), 0600), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(), "read source: regular file required");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  fs::remove(report.source);

  writeFile(report.source, "");
  fs::resize_file(report.source, kPresentationLimit + 1);
  EXPECT_EQ(failure(), "read source: PPTX exceeds 256 MiB limit");
  // One check covers all three attempts, since a snapshot left by an earlier one would still be
  // there.
  EXPECT_FALSE(fs::exists(report.snapshot));
}

TEST_F(SnapshotTest, NeverWritesOverAnExistingSnapshot) {
  writeFile(report.source, "deck");
  writeFile(report.snapshot, "earlier");
  // The message names the snapshot and has no "read source" before it: the source was fine, its
  // copy had no free name.
  EXPECT_EQ(failure(), "open " + report.snapshot + ": File exists");
  EXPECT_EQ(readFile(report.snapshot), "earlier");
}

}  // namespace
}  // namespace tessel::pptxcheck
