/*
 * Checks atomic writes on real temporary folders, from both sides. The first test covers
 * successful writes: content, modes and the absence of temporaries. The second runs a table of
 * cases, each of which makes a different step fail, and then holds all of them to the same
 * outcome: the expected error prefix, an unchanged set of names and old contents intact. A forked
 * child is used where the failure needs a process-wide limit.
 */
#include "internal/fs/atomicfile/write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "base/error.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#ifdef TESSEL_FAULT_HOOKS
#include "internal/faulthooks/fault_plan.h"
#endif

namespace tessel::atomicfile {
namespace {

namespace fs = std::filesystem;

using tessel::testing::entriesOf;
using tessel::testing::modeOf;
using tessel::testing::readFile;
using tessel::testing::writeFile;

TEST(AtomicFileWriteTest, WritesOwnerOnlyFilesIntoPrivateFoldersAndLeavesNoTemporary) {
  testing::TemporaryFolder home;
  // The umask belongs to the process; a fixed 022 keeps the expected modes independent of the
  // environment, and the previous value is put back after the writes.
  const mode_t previous = ::umask(022);
  const fs::path missing = home.path() / "update" / "transaction.json";
  const fs::path existing = home.path() / "result.json";
  // The old content is longer and the mode wider than what replaces them, so bytes left over or a
  // mode carried over from the old file would show.
  writeFile(existing, "old and longer\n", 0644);

  Write(missing, "{}\n", 0600);
  Write(existing, "new\n", 0600);
  // Only the nine permission bits count.
  Write(home.path() / "notice.json", "n\n", 04640);
  ::umask(previous);

  // The folder was missing and is created private, whatever the mode of the file.
  EXPECT_EQ(modeOf(home.path() / "update"), 0700);
  EXPECT_EQ(readFile(missing), "{}\n");
  EXPECT_EQ(modeOf(missing), 0600);
  EXPECT_EQ(readFile(existing), "new\n");
  EXPECT_EQ(modeOf(existing), 0600);
  // 04640 loses its set-user-ID bit to the 0777 mask and leaves 0640.
  EXPECT_EQ(modeOf(home.path() / "notice.json"), 0640);
  EXPECT_EQ(entriesOf(home.path()),
            (std::set<std::string>{"update", "result.json", "notice.json"}));
  EXPECT_EQ(entriesOf(home.path() / "update"), std::set<std::string>{"transaction.json"});
}

// Writes `bytes` to `path` in a forked child whose files may not grow beyond `limit` bytes, and
// gives the text of the error it met ("" for none).
std::string writeUnderSizeLimit(const fs::path& path, const std::string& bytes, rlim_t limit) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  // The size limit applies to a whole process and its hard part cannot be raised again without
  // privilege, so a child takes it on.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the cap fails with an error instead of killing the
    // child. A cap of 4 is too small for the nine bytes of "new bytes".
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    std::string text;
    try {
      Write(path, bytes, 0600);
    } catch (const base::Error& error) {
      text = error.what();
    }
    (void)!::write(pipe[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string text;
  char buffer[512];
  // Reads until the end of the stream, which comes once the child has exited; the parent had to
  // close its own write end first or this loop would not finish.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return text;
}

TEST(AtomicFileWriteTest, AFailedStepKeepsTheOldFileLeavesNoTemporaryAndSaysWhichStep) {
  struct Case {
    const char* name;
    // Prepares `folder` and gives the path to write.
    std::function<fs::path(const fs::path& folder)> target;
    std::function<std::string(const fs::path& target)> write;
    // The start of the error text; the rest depends on the path and on the system's message.
    std::string expected;
  };
  // A write that succeeds gives an empty string, which matches no expected prefix and so fails the
  // case.
  auto plainWrite = [](const fs::path& target) {
    try {
      Write(target, "new bytes", 0600);
    } catch (const base::Error& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  const Case cases[] = {
      {"empty path", [](const fs::path&) { return fs::path(); }, plainWrite,
       "atomic file path is required"},
      {"a file where a folder goes",
       [](const fs::path& folder) {
         // "plain" is a file, so the folder "plain/sub" cannot be made and the write stops at its
         // first step.
         writeFile(folder / "plain", "old", 0600);
         return folder / "plain" / "sub" / "state.json";
       },
       plainWrite, "create atomic file directory: create the folders of "},
      {"a file as the folder",
       [](const fs::path& folder) {
         // Here the parent itself is the file: the expected text shows that the failure comes only
         // when the temporary is opened inside it.
         writeFile(folder / "plain", "old", 0600);
         return folder / "plain" / "state.json";
       },
       plainWrite, "create atomic temp file: open "},
      {"a file size limit",
       [](const fs::path& folder) {
         writeFile(folder / "state.json", "old", 0600);
         return folder / "state.json";
       },
       [](const fs::path& target) { return writeUnderSizeLimit(target, "new bytes", 4); },
       "write atomic temp file: write "},
      // rename refuses to put a file over a non-empty folder, also for root.
      {"a non-empty folder at the target",
       [](const fs::path& folder) {
         fs::create_directory(folder / "state.json");
         writeFile(folder / "state.json" / "inside", "old", 0600);
         return folder / "state.json";
       },
       plainWrite, "replace atomic file: rename "},
#ifdef TESSEL_FAULT_HOOKS
      // The temporary is filled and closed when the injected failure stops the rename.
      {"the Nth-write hook",
       [](const fs::path& folder) {
         writeFile(folder / "state.json", "old", 0600);
         return folder / "state.json";
       },
       [plainWrite](const fs::path& target) {
         // The plan is in force for this one write. plainWrite catches the error, so the empty
         // plan is put back even though the write fails.
         faulthooks::install({.failWrite = 1});
         std::string text = plainWrite(target);
         faulthooks::install({});
         return text;
       },
       "replace atomic file: injected fault at atomic write 1"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryFolder home;
    const fs::path target = c.target(home.path());
    // Taken after the case has prepared its folder, so a temporary left behind appears as an extra
    // name.
    const std::set<std::string> before = entriesOf(home.path());

    const std::string text = c.write(target);

    EXPECT_EQ(text.rfind(c.expected, 0), 0u) << text;
    // Failures of the cleanup are joined below the first error; a single line means that none was
    // reported.
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    EXPECT_EQ(entriesOf(home.path()), before);
    // Goes into subfolders too, so that "inside" in the non-empty folder is checked as well. Every
    // case prepares its files with "old".
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()), "old") << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace tessel::atomicfile
