/*
 * Exercises TesselCodingAgentLock, a shared or exclusive file lock that is taken in the
 * constructor and let go by release() or the destructor. A refused acquisition throws, and
 * acquisitionError turns the exception into an optional code, so the tests compare values. The
 * parameterized tests hold one lock and try a second, first in the same process and then in a
 * forked child. The other tests cover the lock file's mode, the paths that are refused and what
 * happens when a spawned program outlives the lock.
 */
#include "coding-agent-helper/install_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agents/coding_agent_error.h"

extern char** environ;

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;

// The code a lock acquisition fails with; none when it succeeds (and is released at once).
std::optional<TesselCodingAgentError> acquisitionError(const fs::path& file, bool shared) {
  try {
    TesselCodingAgentLock lock(file, shared);
    return std::nullopt;
  } catch (const TesselCodingAgentFailure& failure) {
    return failure.error();
  }
}

struct LockPair {
  bool firstShared;
  bool secondShared;
  // Whether the second acquisition should succeed while the first is still held, which holds only
  // for two shared locks.
  bool secondTaken;
};

class InstallLockPairTest : public ::testing::TestWithParam<LockPair> {
 protected:
  testing::TemporaryFolder folder_;
  // Must stay below folder_, since members are initialized in declaration order and this one reads
  // the folder's path.
  fs::path file_ = folder_.path() / "install.lock";
};

TEST_P(InstallLockPairTest, SecondAcquisitionInTheSameProcessConflictsLikeAnotherProcess) {
  const LockPair& pair = GetParam();
  TesselCodingAgentLock first(file_, pair.firstShared);
  // POSIX record locks taken with F_SETLK never conflict within one process, so a lock built on
  // them would let this second acquisition through. Expecting busy rules that out.
  auto error = acquisitionError(file_, pair.secondShared);
  if (pair.secondTaken) {
    EXPECT_EQ(error, std::nullopt);
  } else {
    EXPECT_EQ(error, TesselCodingAgentError::busy);
  }
}

TEST_P(InstallLockPairTest, SecondAcquisitionInAnotherProcessAnswersAtOnce) {
  const LockPair& pair = GetParam();
  TesselCodingAgentLock first(file_, pair.firstShared);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The exit code carries the result: 0 for taken, 1 for busy, 2 for another failure. Leaving
    // through _exit runs no destructors, so the child cannot clean up the parent's temporary
    // folder or go on with the remaining tests.
    auto error = acquisitionError(file_, pair.secondShared);
    ::_exit(!error ? 0 : error == TesselCodingAgentError::busy ? 1 : 2);
  }
  int status = 0;
  // The parent still holds first while it waits here, so a child that blocked on the lock instead
  // of failing would hang the test.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), pair.secondTaken ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Pairs, InstallLockPairTest,
                         ::testing::Values(LockPair{true, true, true}, LockPair{true, false, false},
                                           LockPair{false, true, false}, LockPair{false, false, false}),
                         [](const ::testing::TestParamInfo<LockPair>& info) {
                           auto word = [](bool shared) { return shared ? "Shared" : "Exclusive"; };
                           // LockPair{true, false, false} becomes SharedThenExclusive.
                           return std::string(word(info.param.firstShared)) + "Then" + word(info.param.secondShared);
                         });

TEST(InstallLockTest, CreatesAPrivateFileThatOutlivesTheLock) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "install.lock";
  // With this umask a file created as 0666 would end up as 0644, so the 0600 checked below has to
  // be chosen by the lock. The umask belongs to the whole process and is therefore put back
  // afterwards.
  mode_t previous = ::umask(022);
  {
    TesselCodingAgentLock lock(file, false);
    EXPECT_GE(lock.fd(), 0);
    EXPECT_EQ(::fcntl(lock.fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    lock.release();
    // The object is still alive here, so the next acquisition shows that release() alone frees the
    // lock. The destructor then runs on a lock that has already been released.
    EXPECT_EQ(lock.fd(), -1);
    EXPECT_EQ(acquisitionError(file, false), std::nullopt);
  }
  ::umask(previous);
  EXPECT_EQ(testing::modeOf(file), 0600u);
  EXPECT_EQ(testing::readFile(file), "");
}

TEST(InstallLockTest, ReleasesWhenDestroyed) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "install.lock";
  { TesselCodingAgentLock lock(file, false); }
  EXPECT_EQ(acquisitionError(file, false), std::nullopt);
}

TEST(InstallLockTest, RefusesALockFileThatIsNotTheUsersPrivateFile) {
  testing::TemporaryFolder folder;
  fs::path open = folder.path() / "open.lock";
  testing::writeFile(open, "", 0644);
  fs::path linked = folder.path() / "linked.lock";
  testing::writeFile(folder.path() / "target.lock", "", 0600);
  // The target is an ordinary 0600 file, so the link itself is the reason for the refusal.
  fs::create_symlink(folder.path() / "target.lock", linked);
  // The folder gets the mode of a good lock file, so a check of the permission bits alone would
  // let it through.
  fs::path inFolder = folder.path() / "folder.lock";
  fs::create_directory(inFolder);
  ::chmod(inFolder.c_str(), 0600);
  for (const fs::path& file : {open, linked, inFolder, folder.path() / "missing" / "install.lock"}) {
    EXPECT_EQ(acquisitionError(file, true), TesselCodingAgentError::unsafePath) << file;
    EXPECT_EQ(acquisitionError(file, false), TesselCodingAgentError::unsafePath) << file;
  }
  // A refused file is never repaired.
  EXPECT_EQ(testing::modeOf(open), 0644u);
  EXPECT_TRUE(fs::is_symlink(linked));
}

TEST(InstallLockTest, RefusesAnotherUsersLockFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "install.lock";
  testing::writeFile(file, "", 0600);
  // The mode stays 0600 and root can open the file anyway, so the refusal has to come from
  // comparing the owner.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(acquisitionError(file, false), TesselCodingAgentError::unsafePath);
}

TEST(InstallLockTest, AChildProgramDoesNotHoldTheLockAfterItsParentLetsGo) {
  testing::TemporaryFolder folder;
  fs::path file = folder.path() / "install.lock";
  pid_t child = 0;
  {
    TesselCodingAgentLock lock(file, false);
    const char* argv[] = {"sleep", "30", nullptr};
    // The program sleeps for 30 seconds and is still running when the lock is tried again. An
    // inherited descriptor could keep the lock held after the parent's object is gone.
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  }
  EXPECT_EQ(acquisitionError(file, false), std::nullopt);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
