#include "platform/guarded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <system_error>

#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void acceptAnything(const struct stat&) {}

void requireRegularFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) throw Refused("not a regular file");
}

void writePlain(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(GuardedReadTest, ReadsARegularFileAndShowsTheCheckItsDescriptor) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "record.json";
  writePlain(file, "{\"a\":1}");
  ::chmod(file.c_str(), 0640);
  struct stat seen {};

  auto remember = [&](const struct stat& st) { seen = st; };
  std::string content = readGuarded(file, remember, 1024);

  EXPECT_EQ(content, "{\"a\":1}");
  EXPECT_TRUE(S_ISREG(seen.st_mode));
  EXPECT_EQ(seen.st_mode & 0777, 0640u);
  EXPECT_EQ(seen.st_size, 7);
  EXPECT_EQ(seen.st_uid, ::getuid());
}

TEST(GuardedReadTest, SizeBoundAllowsTheLimitItselfAndNotOneByteMore) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "data";
  writePlain(file, std::string(100000, 'x'));

  EXPECT_EQ(readGuarded(file, acceptAnything, 100000).size(), 100000u);
  EXPECT_THROW(readGuarded(file, acceptAnything, 99999), GuardedReadTooLarge);

  writePlain(file, "");
  EXPECT_EQ(readGuarded(file, acceptAnything, 0), "");
}

TEST(GuardedReadTest, SizeBoundHoldsWhenTheStatusReportsNoSize) {
  // Generated files report a size of 0 and still have content; the bound is kept while reading.
  EXPECT_THROW(readGuarded("/proc/self/status", acceptAnything, 16), GuardedReadTooLarge);
  EXPECT_FALSE(readGuarded("/proc/self/status", acceptAnything, 1 << 20).empty());
}

TEST(GuardedReadTest, NamedPipeIsRefusedAtOnce) {
  testing::TemporaryFolder folder;
  fs::path fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto reading =
      std::async(std::launch::async, [&] { return readGuarded(fifo, requireRegularFile, 1024); });
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the blocked reader so the test ends, then report the hang.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe blocked";
  }
  EXPECT_THROW(reading.get(), Refused);
}

TEST(GuardedReadTest, SymbolicLinkIsNotFollowed) {
  testing::TemporaryFolder folder;
  writePlain(folder.path() / "real", "content");
  fs::create_symlink(folder.path() / "real", folder.path() / "link");
  bool checked = false;

  try {
    auto remember = [&](const struct stat&) { checked = true; };
    readGuarded(folder.path() / "link", remember, 1024);
    FAIL() << "read through a symbolic link";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << error.what();
  }
  EXPECT_FALSE(checked);
}

TEST(GuardedReadTest, MissingFileAndRefusedFolderReportTheirCause) {
  testing::TemporaryFolder folder;
  try {
    readGuarded(folder.path() / "absent", acceptAnything, 1024);
    FAIL() << "read a missing file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW(readGuarded(folder.path(), requireRegularFile, 1024), Refused);
}

}  // namespace
}  // namespace tessel::platform
