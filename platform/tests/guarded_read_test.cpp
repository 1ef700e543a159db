/*
 * Exercises two ways to read a file under rules: readGuarded, which shows the file's status to a
 * check given by the caller and lets that check throw, and readFile, which takes a ReadPolicy and
 * reports a broken rule as GuardedReadRefused with a reason and an error code. Both keep a byte
 * bound, and a missing file gives a plain system error instead of a refusal. The files, links,
 * pipes and sockets are real ones, made in a fresh temporary folder.
 */
#include "platform/guarded_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;

// A type of the test's own, so that EXPECT_THROW can tell a refusal by the check from an error
// raised by readGuarded itself.
struct Refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void acceptAnything(const struct stat&) {}

void requireRegularFile(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) throw Refused("not a regular file");
}

using tessel::testing::writeFile;

TEST(GuardedReadTest, ReadsARegularFileAndShowsTheCheckItsDescriptor) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "record.json";
  writeFile(file, "{\"a\":1}");
  ::chmod(file.c_str(), 0640);
  // Starts zeroed, so the type check below fails if readGuarded never calls the check.
  struct stat seen {};

  auto remember = [&](const struct stat& st) { seen = st; };
  std::string content = readGuarded(file, remember, 1024);

  EXPECT_EQ(content, "{\"a\":1}");
  EXPECT_TRUE(S_ISREG(seen.st_mode));
  // The mask drops the file type bits. The umask does not affect chmod, so exactly 0640 is left.
  EXPECT_EQ(seen.st_mode & 0777, 0640u);
  EXPECT_EQ(seen.st_size, 7);
  EXPECT_EQ(seen.st_uid, ::getuid());
}

// The file holds 100000 bytes: a bound of 100000 lets it through whole, and 99999 throws instead
// of cutting it short.
TEST(GuardedReadTest, SizeBoundAllowsTheLimitItselfAndNotOneByteMore) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "data";
  writeFile(file, std::string(100000, 'x'));

  EXPECT_EQ(readGuarded(file, acceptAnything, 100000).size(), 100000u);
  EXPECT_THROW(readGuarded(file, acceptAnything, 99999), GuardedReadTooLarge);

  // With nothing to read, even a bound of 0 is kept, so the answer is an empty string and no
  // error.
  writeFile(file, "");
  EXPECT_EQ(readGuarded(file, acceptAnything, 0), "");
}

TEST(GuardedReadTest, SizeBoundHoldsWhenTheStatusReportsNoSize) {
  // Generated files report a size of 0 and still have content; the bound is kept while reading.
  EXPECT_THROW(readGuarded("/proc/self/status", acceptAnything, 16), GuardedReadTooLarge);
  // The same file under a bound of 1048576 bytes gives content, which shows that the read above
  // failed for its bound and not for the file.
  EXPECT_FALSE(readGuarded("/proc/self/status", acceptAnything, 1 << 20).empty());
}

TEST(GuardedReadTest, NamedPipeIsRefusedAtOnce) {
  testing::TemporaryFolder folder;
  fs::path fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The read gets its own thread because opening a pipe for reading without O_NONBLOCK waits for a
  // writer, and here none comes. On the test's thread that would hang the whole program.
  auto reading =
      std::async(std::launch::async, [&] { return readGuarded(fifo, requireRegularFile, 1024); });
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Free the blocked reader so the test ends, then report the hang.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe blocked";
  }
  // The check throws on the reader's thread; get() throws the same exception again here.
  EXPECT_THROW(reading.get(), Refused);
}

TEST(GuardedReadTest, SymbolicLinkIsNotFollowed) {
  testing::TemporaryFolder folder;
  writeFile(folder.path() / "real", "content");
  fs::create_symlink(folder.path() / "real", folder.path() / "link");
  bool checked = false;

  try {
    auto remember = [&](const struct stat&) { checked = true; };
    readGuarded(folder.path() / "link", remember, 1024);
    FAIL() << "read through a symbolic link";
  } catch (const std::system_error& error) {
    // This is ELOOP, the code open() gives for a link when O_NOFOLLOW is set.
    EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels) << error.what();
  }
  // The link is turned down before the check runs, so the check sees neither the link's status nor
  // its target's.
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

// A file laid out by `make` in a fresh folder and read with one policy.
struct PolicyCase {
  // Shown by SCOPED_TRACE, since all rows fail in the same few assertions.
  const char* name;
  std::function<void(const fs::path& file)> make;
  ReadPolicy policy;
  // The refusal expected; none when the read gives "content".
  std::optional<GuardedReadRefusal> refusal;
  // Compared only after a refusal was expected and came, so rows that read content leave it at its
  // default.
  std::errc code = std::errc();
};

// Rules not named in these policies keep ReadPolicy's defaults. The table relies on those defaults
// refusing links and whatever is not a regular file, which is why kFollowing and kAnyType each
// switch one of them off.
constexpr ReadPolicy kPlain{.maxBytes = 1024};
constexpr ReadPolicy kFollowing{.noFollow = false, .maxBytes = 1024};
constexpr ReadPolicy kPrivate{.ownerOnly = true, .closedToOthers = true, .maxBytes = 1024};
constexpr ReadPolicy kAnyType{.regularOnly = false, .maxBytes = 1024};

void plainFile(const fs::path& file, mode_t mode) {
  writeFile(file, "content");
  ::chmod(file.c_str(), mode);
}

// The target lies beside the link, for example item.real for item, and holds "content", so
// following the link gives what a plain file would.
void linkToFile(const fs::path& file) {
  writeFile(file.string() + ".real", "content");
  fs::create_symlink(file.string() + ".real", file);
}

// Binding is what creates the socket's file. Closing the descriptor does not remove it, so the
// item is still there when it is read.
void listeningSocket(const fs::path& file) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The path must be shorter than it, so that the zeroed address
  // still supplies the ending zero byte.
  ASSERT_LT(file.string().size(), sizeof address.sun_path);
  file.string().copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// Under kPrivate the bits for group and others decide: 0600 and 0400 leave none of them set, while
// 0640 leaves 040 and 0604 leaves 4, and both are refused.
TEST(GuardedReadPolicyTest, EachRuleRefusesWhatBreaksItAndNothingElse) {
  const PolicyCase cases[] = {
      {"PlainFile", [](const fs::path& f) { plainFile(f, 0644); }, kPlain, std::nullopt},
      {"PrivateFile", [](const fs::path& f) { plainFile(f, 0600); }, kPrivate, std::nullopt},
      {"OwnerBitsDoNotMatter", [](const fs::path& f) { plainFile(f, 0400); }, kPrivate,
       std::nullopt},
      {"OpenToGroup", [](const fs::path& f) { plainFile(f, 0640); }, kPrivate,
       GuardedReadRefusal::permissionsTooBroad, std::errc::permission_denied},
      {"OpenToOthers", [](const fs::path& f) { plainFile(f, 0604); }, kPrivate,
       GuardedReadRefusal::permissionsTooBroad, std::errc::permission_denied},
      {"Link", linkToFile, kPlain, GuardedReadRefusal::symbolicLink,
       std::errc::too_many_symbolic_link_levels},
      {"LinkFollowedWhenAsked", linkToFile, kFollowing, std::nullopt},
      {"DanglingLink", [](const fs::path& f) { fs::create_symlink("missing", f); }, kPlain,
       GuardedReadRefusal::symbolicLink, std::errc::too_many_symbolic_link_levels},
      {"Folder", [](const fs::path& f) { fs::create_directory(f); }, kPlain,
       GuardedReadRefusal::notRegularFile, std::errc::is_a_directory},
      {"Socket", listeningSocket, kPlain, GuardedReadRefusal::notRegularFile,
       std::errc::invalid_argument},
      {"PipeWithoutTypeRule", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, kAnyType,
       std::nullopt},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder folder;
    fs::path file = folder.path() / "item";
    c.make(file);
    try {
      std::string content = readFile(file, c.policy);
      // Getting here means the read succeeded, so a row that expects a refusal fails on this line.
      EXPECT_FALSE(c.refusal) << "read " << content;
      // A pipe without a writer reads as empty, at once.
      if (!fs::is_fifo(file)) {
        EXPECT_EQ(content, "content");
      }
    } catch (const GuardedReadRefused& refused) {
      // Must come before *c.refusal, which has no value in rows that expect content. An unexpected
      // refusal ends the test here, without the rows after it.
      ASSERT_TRUE(c.refusal) << refused.what();
      EXPECT_EQ(refused.reason, *c.refusal);
      EXPECT_EQ(refused.code(), c.code) << refused.what();
    }
  }
}

TEST(GuardedReadPolicyTest, NamedPipeIsRefusedAtOnce) {
  testing::TemporaryFolder folder;
  fs::path fifo = folder.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto reading = std::async(std::launch::async, [&] { return readFile(fifo, kPlain); });
  if (reading.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Opening the write end lets a blocked reader go on; otherwise the future's destructor would
    // wait for that thread without end. With O_NONBLOCK this open cannot hang itself: it fails
    // when no reader is there.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    FAIL() << "reading a named pipe blocked";
  }
  try {
    reading.get();
    FAIL() << "read a named pipe";
  } catch (const GuardedReadRefused& refused) {
    EXPECT_EQ(refused.reason, GuardedReadRefusal::notRegularFile);
  }
}

TEST(GuardedReadPolicyTest, AnotherAccountsFileIsRefusedForAnOwnerOnlyRead) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "theirs";
  plainFile(file, 0600);
  if (::chown(file.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to give a file away";

  // Reading the same file under kPlain first shows that it is readable. Its mode of 0600 meets
  // closedToOthers, so only the owner is left to make the next read fail.
  EXPECT_EQ(readFile(file, kPlain), "content");
  try {
    readFile(file, kPrivate);
    FAIL() << "read another account's file";
  } catch (const GuardedReadRefused& refused) {
    EXPECT_EQ(refused.reason, GuardedReadRefusal::foreignOwner);
  }
}

// headOnly turns maxBytes from a limit that throws into a cut. Of the 70004 bytes, 256 gives the
// first 256, 70000 leaves off "tail", and 80000 gives them all.
TEST(GuardedReadPolicyTest, HeadOnlyAnswersTheFirstBytesOfALongerFile) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "data";
  writeFile(file, std::string(70000, 'x') + "tail");
  EXPECT_EQ(readFile(file, {.maxBytes = 256, .headOnly = true}), std::string(256, 'x'));
  EXPECT_EQ(readFile(file, {.maxBytes = 70000, .headOnly = true}).size(), 70000u);
  EXPECT_EQ(readFile(file, {.maxBytes = 80000, .headOnly = true}).size(), 70004u);
}

TEST(GuardedReadPolicyTest, BoundAndMissingFileAreNoRefusals) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "data";
  writeFile(file, std::string(100, 'x'));
  EXPECT_EQ(readFile(file, {.maxBytes = 100}).size(), 100u);
  EXPECT_THROW(readFile(file, {.maxBytes = 99}), GuardedReadTooLarge);
  try {
    readFile(folder.path() / "absent", kPrivate);
    FAIL() << "read a missing file";
  } catch (const GuardedReadRefused& refused) {
    // The handler for refusals stands first, so a refusal is told apart even where it would also
    // match std::system_error.
    FAIL() << "a missing file is no refusal: " << refused.what();
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
}

}  // namespace
}  // namespace tessel::platform
