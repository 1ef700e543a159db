/*
 * Tests the process lock against real files, with a forked process or a second opening in this
 * process as the rival holder. Waiting is driven by a manual clock: the test waits until Acquire
 * sleeps, then advances the time, so the retries need no real delays. The remaining tests look at
 * what an executed child inherits and at the error texts for unusable paths.
 */
#include "internal/fs/processlock/process_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "base/error.h"
#include "base/testing/temporary_folder.h"

namespace tessel::processlock {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The iterator's own descriptor is counted too, but equally in each call, so two counts can be
// compared.
std::size_t openDescriptorCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// A forked process that takes the lock and keeps it until it is killed.
class ForkedHolder {
 public:
  explicit ForkedHolder(const fs::path& path) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      // The Lock stays in scope during the endless pause, so it is given up only when the process
      // dies.
      const std::optional<Lock> lock = TryAcquire(path);
      const char answer = lock ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      while (true) ::pause();
    }
    ::close(ready[1]);
    // The holder keeps the pipe open while it lives: one byte, never the end of the stream.
    char answer = 'n';
    // Blocks until the child has reported its attempt, so the lock is already held, or refused,
    // when the constructor returns.
    acquired_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~ForkedHolder() { kill(); }

  bool acquired() const { return acquired_; }

  // SIGKILL, then reaped: the holder is gone when this returns.
  void kill() {
    // Makes a second call harmless, as when the destructor follows an explicit kill. It also
    // covers a failed fork: signalling pid -1 would address every process the test may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool acquired_ = false;
};

TEST(ProcessLockTest, AnotherProcessHoldsItUntilKilled) {
  testing::TemporaryFolder home;
  const fs::path path = home.path() / "update" / "transaction.lock";
  ForkedHolder holder(path);
  ASSERT_TRUE(holder.acquired());
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Counted before and after the refused attempt, to show that its descriptor was closed again.
  const std::size_t descriptors = openDescriptorCount();
  EXPECT_EQ(TryAcquire(path), std::nullopt);
  EXPECT_EQ(openDescriptorCount(), descriptors);

  // The waiting Acquire tries every 25 ms until its context ends at 100 ms.
  base::ManualClock clock;
  const context::Context ctx = context::Context(clock).withBudget(100ms);
  auto waiting = std::async(std::launch::async, [&] { return Acquire(ctx, path); });
  // Four steps of 25 ms use up the budget of 100 ms. Each step first waits for the sleeper, since
  // an advance made before Acquire sleeps would not count towards that sleep.
  for (int tick = 0; tick < 4; ++tick) {
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(kRetryInterval);
  }
  try {
    waiting.get();
    FAIL() << "acquired a lock another process holds";
  } catch (const base::Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "acquire process lock " + path.string() + ": context deadline exceeded");
    // The kind of the context's error survives the wrapping, so callers can tell a deadline from
    // other failures.
    EXPECT_EQ(error.kind(), base::ErrorKind::deadline);
  }

  // No Release ran in the holder; the system dropped the lock with the process.
  holder.kill();
  std::optional<Lock> lock = TryAcquire(path);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->held());
  lock->Release();
  EXPECT_FALSE(lock->held());
  // A second Release on the emptied Lock does nothing and must not throw.
  lock->Release();
  EXPECT_TRUE(fs::exists(path));
}

TEST(ProcessLockTest, AcquireTakesTheLockOnceItIsReleased) {
  testing::TemporaryFolder home;
  const fs::path path = home.path() / "transaction.lock";
  // flock belongs to the open file: a second opening in this same process is refused too.
  std::optional<Lock> first = TryAcquire(path);
  ASSERT_TRUE(first);
  EXPECT_EQ(TryAcquire(path), std::nullopt);

  base::ManualClock clock;
  const context::Context ctx(clock);
  auto waiting = std::async(std::launch::async, [&] { return Acquire(ctx, path); });
  // A sleeper means that the first attempt has been refused. Releasing before the clock advances
  // then lets the next attempt succeed.
  ASSERT_TRUE(clock.waitForSleepers(1));
  first->Release();
  clock.advance(kRetryInterval);
  Lock second = waiting.get();
  EXPECT_TRUE(second.held());
  // The lock really moved to the second Lock: a further opening is refused again.
  EXPECT_EQ(TryAcquire(path), std::nullopt);
}

TEST(ProcessLockTest, AnExecutedChildInheritsNoDescriptorOnTheLock) {
  testing::TemporaryFolder home;
  const fs::path path = home.path() / "transaction.lock";
  std::optional<Lock> lock = TryAcquire(path);
  ASSERT_TRUE(lock);

  // The child lists its own descriptors after exec; the pipe's write end is all it should add.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(output[1], 1);
    ::execl("/bin/sh", "sh", "-c", "ls -l /proc/$$/fd", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(output[1]);
  // Reads to the end before waiting, so the child cannot block on a full pipe.
  const std::string listing = readAll(output[0]);
  ::close(output[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << listing;
  // Shows that the listing really contains descriptors; otherwise the missing lock path below
  // would prove nothing.
  EXPECT_NE(listing.find("pipe:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(path.string()), std::string::npos) << listing;
}

TEST(ProcessLockTest, RefusesABlankPathAndAFolderThatCannotBeMade) {
  testing::TemporaryFolder home;
  const auto textOf = [](const fs::path& path) {
    try {
      // A Lock obtained here is discarded at once and so released.
      TryAcquire(path);
    } catch (const base::Error& error) {
      return std::string(error.what());
    }
    return std::string("acquired");
  };
  EXPECT_EQ(textOf(""), "process lock path is required");
  EXPECT_EQ(textOf("  "), "process lock path is required");

  // The path is an existing folder, which cannot be opened for writing, so the open step fails and
  // not the creation of folders.
  fs::create_directory(home.path() / "occupied");
  EXPECT_EQ(textOf(home.path() / "occupied").rfind("open process lock: open ", 0), 0u);

  // The temporary stream closes at the end of the statement, leaving a plain file where a folder
  // would be needed.
  std::ofstream(home.path() / "plain") << "x";
  EXPECT_EQ(textOf(home.path() / "plain" / "sub" / "x.lock").rfind("create process lock directory: ", 0),
            0u);
}

}  // namespace
}  // namespace tessel::processlock
