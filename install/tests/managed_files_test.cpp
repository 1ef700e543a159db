/*
 * Checks how the managed runtime files are captured, put back and replaced, by running the
 * installer's file operations on real files and then inspecting bytes, modes and folder contents.
 * A snapshot has to be taken before the files change, because a restore works from what it
 * recorded, including which files were absent. Replacement goes through a temporary file and a
 * rename; since the temporary is gone when the call returns, an inotify watcher set up beforehand
 * records its name. Failures are compared as complete ValidationError messages.
 */
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "config/format.h"
#include "config/messages.h"
#include "config/service/private_configuration_file.h"
#include "config/validation_error.h"
#include "install/installer_files.h"
#include "install/messages.h"
#include "install/tests/installer_files_fixture.h"

namespace tessel::install::testing {
namespace {

std::string notRegularMessage(const fs::path& file) {
  return config::formatMessage(kRuntimeConfigurationNotRegularFile, {file.string()});
}

// The names created in `folder` while the watcher lives (inotify), in order.
class CreatedNames {
 public:
  // The watch reports only what is created after this point, so the object must exist before the
  // writes it is to observe. IN_NONBLOCK lets names() stop at an empty queue instead of waiting
  // for more.
  explicit CreatedNames(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE) < 0) {
      ADD_FAILURE() << "inotify: " << std::strerror(errno);
    }
  }
  ~CreatedNames() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Drains the pending events into names_, so a second call returns the earlier names as well as
  // new ones.
  std::vector<std::string> names() {
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event.
    alignas(inotify_event) char buffer[16384];
    // One read may return several records. The loop ends when read gives -1 because the queue is
    // empty.
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        // `len` is 0 for an event that carries no name, and `name` must not be read then.
        if (event->len > 0) names_.push_back(event->name);
        // Records vary in length: a fixed header and then `len` bytes of name, padding included.
        // Stepping by the header size alone would land inside the name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names_;
  }

 private:
  int fd_;
  std::vector<std::string> names_;
};

// ".<name>.tmp." and an upper-case UUID in its 8-4-4-4-12 form.
bool isTemporaryNameFor(const std::string& candidate, const std::string& name) {
  std::string prefix = "." + name + ".tmp.";
  if (!candidate.starts_with(prefix)) return false;
  std::string uuid = candidate.substr(prefix.size());
  // 32 hexadecimal digits and 4 dashes make 36. Checking the length first also rejects a UUID with
  // anything after it.
  if (uuid.size() != 36) return false;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Positions counted from zero: the first dash follows 8 digits, the next ones 4 digits further
    // on each time, so 8, 13, 18 and 23.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // A dash place must hold a dash and the other places an upper-case digit; lower-case "a" to
    // "f" fails.
    if (dash ? uuid[i] != '-' : std::string("0123456789ABCDEF").find(uuid[i]) == std::string::npos) {
      return false;
    }
  }
  return true;
}

// Gives an empty string when the call succeeds, so comparing with "" asserts that nothing was
// thrown. Exceptions of other types pass through and fail the test.
template <class Call>
std::string messageOf(Call call) {
  try {
    call();
  } catch (const config::ValidationError& error) {
    return error.message;
  }
  return "";
}

class ManagedFiles : public ::testing::Test {
 protected:
  // First of the managed files, which is why tests can reach its snapshot through front().
  fs::path kestrelEnv() const { return files.paths.configurationFile(); }
  InstallerFiles files;
};

TEST_F(ManagedFiles, SnapshotTakesTheFiveFilesInOrder) {
  writeFile(kestrelEnv(), "KESTREL_PORT=1\n", 0644);
  writeFile(files.paths.tunnelTokenFile(), "token");
  writeFile(files.paths.managedServiceSourceCommitFile(), "abc\n");
  std::vector<FileSnapshot> snapshots = files.runner->snapshotManagedFiles();
  // Absent files keep their place with nullopt instead of being left out. That is how a restore
  // knows which files to remove, and the fixed order lets it be compared as a list.
  std::vector<FileSnapshot> expected = {
      {kestrelEnv(), "KESTREL_PORT=1\n"},
      {files.paths.tunnelEnvironmentFile(), std::nullopt},
      {files.paths.tunnelTokenFile(), "token"},
      {files.paths.quickTunnelURLFile(), std::nullopt},
      {files.paths.managedServiceSourceCommitFile(), "abc\n"},
  };
  EXPECT_EQ(snapshots, expected);
}

TEST_F(ManagedFiles, SnapshotTable) {
  // `data` is nullopt both for an absent file and for a refused one; `refused` tells the two
  // apart.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::optional<std::string> data;  // when the snapshot succeeds
    bool refused = false;
  };
  const fs::path elsewhere = files.paths.home / "elsewhere.env";
  writeFile(elsewhere, "KESTREL_PORT=2\n");
  // A link whose target is gone counts as absent, while a link to an existing file is refused
  // although its content could be read. Folders and pipes are refused too, and the mode of a
  // regular file does not matter.
  const std::vector<Case> cases = {
      {"absent", [](const fs::path&) {}, std::nullopt},
      {"dangling link", [&](const fs::path& p) { fs::create_symlink(files.paths.home / "gone", p); },
       std::nullopt},
      {"link to a file", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }, std::nullopt,
       true},
      {"folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, std::nullopt, true},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt,
       true},
      {"regular, any mode", [](const fs::path& p) { writeFile(p, "A='1'\n", 0604); }, "A='1'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes sure the parent exists before each `make`, which creates just the entry itself.
    fs::create_directories(files.privateFolder());
    c.make(kestrelEnv());
    std::string message;
    std::optional<FileSnapshot> first;
    // Opening a named pipe for reading normally blocks until a writer appears, so a snapshot that
    // opened it plainly would hang here instead of failing.
    ASSERT_TRUE(returnsAtOnce(
        [&] {
          // If the snapshot throws, the assignment does not happen: `first` stays empty and
          // `message` holds the reason.
          message = messageOf([&] { first = files.runner->snapshotManagedFiles().front(); });
        },
        kestrelEnv()));
    if (c.refused) {
      EXPECT_EQ(message, notRegularMessage(kestrelEnv()));
    } else {
      EXPECT_EQ(message, "");
      EXPECT_EQ(first, (FileSnapshot{kestrelEnv(), c.data}));
    }
    // Frees the path for the next case. It removes a folder with its content, but for a link just
    // the link and not its target.
    fs::remove_all(kestrelEnv());
  }
  // Neither the refused snapshot nor the clean-up went through the link.
  EXPECT_EQ(readFile(elsewhere), "KESTREL_PORT=2\n");
}

TEST_F(ManagedFiles, SnapshotKeepsTheConfigurationFileBound) {
  fs::create_directories(files.privateFolder());
  // The bound is inclusive: a file of exactly this size is taken whole, and one byte more is
  // refused with the too-large message.
  const std::string atBound(config::kMaximumConfigurationFileSize, '#');
  writeFile(kestrelEnv(), atBound, 0600);
  EXPECT_EQ(files.runner->snapshotManagedFiles().front(), (FileSnapshot{kestrelEnv(), atBound}));

  writeFile(kestrelEnv(), atBound + "#", 0600);
  EXPECT_EQ(messageOf([&] { files.runner->snapshotManagedFiles(); }),
            config::formatMessage(config::kConfigurationFileTooLarge, {kestrelEnv().string()}));
}

TEST_F(ManagedFiles, RestorePutsBackBytesAt0600AndRemovesNewFiles) {
  // Starts as 0644 to show that the mode is not part of a snapshot: the bytes come back, but with
  // 0600.
  writeFile(kestrelEnv(), "OLD='1'\n", 0644);
  // The snapshot records this dangling link as absent, so the restore has to clear the link away
  // as well.
  fs::create_symlink(files.paths.home / "gone", files.paths.quickTunnelURLFile());
  std::vector<FileSnapshot> snapshots = files.runner->snapshotManagedFiles();

  writeFile(kestrelEnv(), "NEW='2'\n");
  writeFile(files.paths.tunnelEnvironmentFile(), "KESTREL_TUNNEL_MODE='quick'\n");
  files.runner->restoreManagedFiles(snapshots);

  EXPECT_EQ(readFile(kestrelEnv()), "OLD='1'\n");
  EXPECT_EQ(modeOf(kestrelEnv()), 0600);
  // Created after the snapshot, which holds nullopt for it; restoring therefore means removing it.
  EXPECT_EQ(modeOf(files.paths.tunnelEnvironmentFile()), -1);
  EXPECT_EQ(modeOf(files.paths.quickTunnelURLFile()), -1) << "the dangling link is removed";
  EXPECT_EQ(namesIn(files.privateFolder()), std::vector<std::string>{"kestrel.env"});
}

TEST_F(ManagedFiles, RestoreStopsAtTheFirstFileItCannotWrite) {
  // In snapshot order, so index 1 is the second file to be restored and has others on both sides
  // of it.
  std::vector<fs::path> managed = managedRuntimeFiles(files.paths);
  for (const fs::path& file : managed) writeFile(file, "before " + file.filename().string());
  std::vector<FileSnapshot> snapshots = files.runner->snapshotManagedFiles();
  // The different prefixes let the checks below tell a restored file from one still holding the
  // installed content.
  for (const fs::path& file : managed) writeFile(file, "install " + file.filename().string());
  // A non-empty folder in cloudflared.env's place: no rename can replace it, even as root.
  fs::remove(managed[1]);
  fs::create_directories(managed[1] / "occupied");

  EXPECT_EQ(messageOf([&] { files.runner->restoreManagedFiles(snapshots); }),
            config::formatMessage(kUnableToAtomicallyReplace, {"cloudflared.env", std::strerror(EISDIR)}));
  // What was restored before the failure stays restored; there is no undoing of a partial restore.
  EXPECT_EQ(readFile(managed[0]), "before kestrel.env");
  EXPECT_TRUE(fs::is_directory(managed[1] / "occupied"));
  // Files after the failing one are not attempted, so they still hold the installed content.
  for (std::size_t i = 2; i < managed.size(); ++i) {
    EXPECT_EQ(readFile(managed[i]), "install " + managed[i].filename().string());
  }
  // The failed replacement must also clean up the temporary it had already written.
  for (const std::string& name : namesIn(files.privateFolder())) {
    EXPECT_EQ(name.find(".tmp."), std::string::npos) << name;
  }
}

TEST_F(ManagedFiles, WriterReplacesThroughAFreshOwnerOnlyTemporary) {
  writeFile(kestrelEnv(), "OLD\n", 0644);
  // Has the shape of a real temporary name, so a writer that reused or swept up such leftovers
  // would be noticed.
  const std::string foreign = ".kestrel.env.tmp.00000000-0000-4000-8000-000000000000";
  writeFile(files.privateFolder() / foreign, "left by a crashed writer");
  // Created after the leftover file is written, so that file is not among the recorded names.
  CreatedNames created(files.privateFolder());

  files.runner->writePrivateAtomically("NEW 1\n", kestrelEnv());
  files.runner->writePrivateAtomically("NEW 2\n", kestrelEnv());

  EXPECT_EQ(readFile(kestrelEnv()), "NEW 2\n");
  EXPECT_EQ(modeOf(kestrelEnv()), 0600);
  EXPECT_EQ(namesIn(files.privateFolder()), (std::vector<std::string>{foreign, "kestrel.env"}));
  EXPECT_EQ(readFile(files.privateFolder() / foreign), "left by a crashed writer");
  std::vector<std::string> temporaries = created.names();
  // The watch covers creations, and a rename into place is reported as a move. Two writes
  // therefore give two names, both temporaries, and "kestrel.env" itself does not appear. The
  // assertion also guards the indexing below.
  ASSERT_EQ(temporaries.size(), 2u);
  EXPECT_TRUE(isTemporaryNameFor(temporaries[0], "kestrel.env")) << temporaries[0];
  EXPECT_TRUE(isTemporaryNameFor(temporaries[1], "kestrel.env")) << temporaries[1];
  // Each write picks a new UUID, so two writes to the same file do not meet on one temporary.
  EXPECT_NE(temporaries[0], temporaries[1]);
}

TEST_F(ManagedFiles, WriterReplacesALinkAndLeavesItsTarget) {
  const fs::path target = files.paths.home / "target.env";
  writeFile(target, "TARGET\n", 0644);
  fs::create_directories(files.privateFolder());
  fs::create_symlink(target, kestrelEnv());

  // A rename replaces the link itself. Writing through the path would instead have changed
  // target.env, whose bytes and 0644 mode are checked below.
  files.runner->writePrivateAtomically("NEW\n", kestrelEnv());
  EXPECT_FALSE(fs::is_symlink(kestrelEnv()));
  EXPECT_EQ(readFile(kestrelEnv()), "NEW\n");
  EXPECT_EQ(readFile(target), "TARGET\n");
  EXPECT_EQ(modeOf(target), 0644);
}

TEST_F(ManagedFiles, WriterMakesOnlyTheFileFolderOwnerOnly) {
  const fs::path destination = files.paths.home / "a" / "b" / "record";
  // The umask belongs to the whole process, so it is fixed at 022 for a predictable result and put
  // back right after. An ordinary new folder then gets 0777 less 022, which is 0755.
  mode_t umask = ::umask(022);
  files.runner->writePrivateAtomically("x", destination);
  ::umask(umask);
  EXPECT_EQ(readFile(destination), "x");
  // Of the two folders created, "a" keeps the default mode, and just the one directly holding the
  // file is narrowed to 0700.
  EXPECT_EQ(modeOf(files.paths.home / "a"), 0755);
  EXPECT_EQ(modeOf(files.paths.home / "a" / "b"), 0700);
}

TEST_F(ManagedFiles, WriterFailuresNameTheFileAndLeaveNoTemporary) {
  // The rename cannot replace a non-empty folder.
  fs::create_directories(kestrelEnv() / "occupied");
  EXPECT_EQ(messageOf([&] { files.runner->writePrivateAtomically("x", kestrelEnv()); }),
            config::formatMessage(kUnableToAtomicallyReplace, {"kestrel.env", std::strerror(EISDIR)}));
  // The one entry left is the occupied folder, so the temporary written before the rename failed
  // has been removed.
  EXPECT_EQ(namesIn(files.privateFolder()), std::vector<std::string>{"kestrel.env"});
  EXPECT_TRUE(fs::is_directory(kestrelEnv() / "occupied"));

  // No temporary can be made inside a "folder" that is a file: the message names the file, not
  // its path.
  const fs::path notAFolder = files.privateFolder() / "plain-file";
  writeFile(notAFolder, "keep");
  std::string message =
      messageOf([&] { files.runner->writePrivateAtomically("x", notAFolder / "cloudflared.env"); });
  EXPECT_EQ(message, config::formatMessage(kUnableToCreateTemporaryConfigurationFile, {"cloudflared.env"}));
  EXPECT_EQ(readFile(notAFolder), "keep");
}

TEST_F(ManagedFiles, RuntimeFoldersAreNarrowedTo0700) {
  for (const fs::path& folder :
       {files.privateFolder(), files.paths.stateDirectory(), files.paths.workDirectory()}) {
    fs::create_directories(folder);
    // Sets the mode explicitly, so the folders start out wider than 0700 whatever the umask was at
    // creation.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  }
  // The logs folder must not exist yet, so that one call covers both narrowing existing folders
  // and creating a missing one with its parents.
  ASSERT_FALSE(fs::exists(files.paths.home / "Library" / "Logs"));
  files.runner->createRuntimeDirectories();
  for (const fs::path& folder : {files.privateFolder(), files.paths.stateDirectory(),
                                 files.paths.workDirectory(), files.paths.logsDirectory()}) {
    EXPECT_EQ(modeOf(folder), 0700) << folder;
  }
  EXPECT_EQ(files.paths.logsDirectory(), files.paths.home / "Library" / "Logs" / "Tessel");
}

TEST_F(ManagedFiles, PreparedConfigurationIsWrittenAndTheOldAddressRemoved) {
  writeFile(files.paths.quickTunnelURLFile(), "https://old.trycloudflare.com\n");
  writeFile(files.paths.tunnelTokenFile(), "saved-token");
  // The nullopt is the tunnel token, meaning that this configuration brings none.
  PreparedConfiguration prepared{"KESTREL_PORT='42371'\n", "KESTREL_TUNNEL_MODE='none'\n",
                                 std::nullopt, "key", "key"};
  files.runner->writePreparedConfiguration(prepared);

  EXPECT_EQ(readFile(kestrelEnv()), prepared.environment);
  EXPECT_EQ(readFile(files.paths.tunnelEnvironmentFile()), prepared.tunnelEnvironment);
  EXPECT_EQ(modeOf(kestrelEnv()), 0600);
  EXPECT_EQ(modeOf(files.paths.tunnelEnvironmentFile()), 0600);
  // An address saved by an earlier quick tunnel would be stale under the new configuration, so
  // writing one removes it.
  EXPECT_EQ(modeOf(files.paths.quickTunnelURLFile()), -1);
  // Without a new token the saved one is left alone instead of being deleted or emptied.
  EXPECT_EQ(readFile(files.paths.tunnelTokenFile()), "saved-token");
  EXPECT_EQ(modeOf(files.paths.workDirectory()), 0700);

  // Named mode: the token is saved; no address file to remove is no failure.
  prepared.tunnelToken = "new-token";
  // The second write runs with the address file already gone, and replaces files that the first
  // write created.
  files.runner->writePreparedConfiguration(prepared);
  EXPECT_EQ(readFile(files.paths.tunnelTokenFile()), "new-token");
  EXPECT_EQ(modeOf(files.paths.tunnelTokenFile()), 0600);
}

}  // namespace
}  // namespace tessel::install::testing
