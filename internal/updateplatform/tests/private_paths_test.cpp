/*
 * Tests the checks on private files and folders with real file system objects: modes, sizes,
 * links, pipes and owners. Small helpers create an object in a temporary folder and return its
 * path, which is then validated, read or hashed, and the error text is compared. The last test
 * works in HOME instead, where the update root is created, accepted a second time and then refused
 * once its mode is widened.
 */
#include "internal/updateplatform/private_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "base/error.h"
#include "base/sha256.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateplatform/tests/error_text.h"
#include "platform/home_folder.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// Shared by wrong type, mode, size, links and missing files, so a match does not tell which check
// refused.
constexpr const char* kUnsafe = "Tessel update coordination path is unsafe";
constexpr const char* kNotOwned = "Tessel update coordination is not owned by this user";

using scripted::errorOf;

class PrivatePaths : public ::testing::Test {
 protected:
  // The temporary folder by its resolved path, so only what a case adds can be a link.
  fs::path at(const std::string& name) const { return fs::canonical(folder_.path()) / name; }

  // The mode is set by chmod after creation because the umask would cut bits from a mode given at
  // creation. The default size of 2 yields "xx", which the read test expects back.
  fs::path file(const std::string& name, mode_t mode, std::size_t size = 2) {
    const fs::path path = at(name);
    std::ofstream(path) << std::string(size, 'x');
    ::chmod(path.c_str(), mode);
    return path;
  }

  fs::path folder(const std::string& name, mode_t mode) {
    const fs::path path = at(name);
    fs::create_directory(path);
    ::chmod(path.c_str(), mode);
    return path;
  }

  tessel::testing::TemporaryFolder folder_;
};

TEST_F(PrivatePaths, ValidateChecksTypeModeSizeAndOwner) {
  struct Case {
    const char* name;
    // Run when the loop reaches the row, so building the table touches no files. The rows share
    // one temporary folder and therefore use different names.
    std::function<fs::path()> make;
    PrivatePathKind kind;
    // An empty text means that the path must be accepted.
    const char* error;
  };
  const bool root = ::getuid() == 0;
  // The size limit is inclusive: kPrivateFileLimit bytes pass and one more is refused. The special
  // bits differ by kind, as a setgid folder passes but a setuid file does not.
  const std::vector<Case> cases{
      {"private folder", [&] { return folder("f", 0700); }, PrivatePathKind::folder, ""},
      {"setgid folder", [&] { return folder("g", 02700); }, PrivatePathKind::folder, ""},
      {"folder open to the group", [&] { return folder("h", 0750); }, PrivatePathKind::folder, kUnsafe},
      {"file where a folder is wanted", [&] { return file("a", 0700); }, PrivatePathKind::folder, kUnsafe},
      {"private file", [&] { return file("b", 0600); }, PrivatePathKind::file, ""},
      {"file readable by others", [&] { return file("c", 0644); }, PrivatePathKind::file, kUnsafe},
      {"setuid file", [&] { return file("c2", 04600); }, PrivatePathKind::file, kUnsafe},
      {"file at the size limit", [&] { return file("d", 0600, kPrivateFileLimit); }, PrivatePathKind::file, ""},
      {"file above the size limit", [&] { return file("e", 0600, kPrivateFileLimit + 1); }, PrivatePathKind::file,
       kUnsafe},
      {"missing file", [&] { return at("none"); }, PrivatePathKind::file, kUnsafe},
      {"link to a private file",
       [&] {
         // The link's target would pass by itself, so the link is the reason for refusal.
         fs::create_symlink(file("target", 0600), at("link"));
         return at("link");
       },
       PrivatePathKind::file, kUnsafe},
      {"private file reached through a linked folder",
       [&] {
         // The file and its real folder are both private. Reaching it through "alias" must still
         // fail, so links in parent folders count and not just one in the last part.
         folder("real", 0700);
         file("real/j", 0600);
         fs::create_directory_symlink(at("real"), at("alias"));
         return at("alias/j");
       },
       PrivatePathKind::file, kUnsafe},
      {"named pipe",
       [&] {
         ::mkfifo(at("fifo").c_str(), 0600);
         return at("fifo");
       },
       PrivatePathKind::file, kUnsafe},
      {"journal of another user",
       [&] {
         const fs::path path = file("foreign", 0600);
         if (::chown(path.c_str(), 65534, 65534) != 0) ADD_FAILURE() << "chown";
         return path;
       },
       PrivatePathKind::file, root ? kNotOwned : ""},
  };
  for (const Case& c : cases) {
    const fs::path path = c.make();
    if (std::string(c.name) == "journal of another user" && !root) continue;
    EXPECT_EQ(errorOf([&] { ValidateTesselPrivatePath(path, c.kind); }), c.error) << c.name;
  }
}

TEST_F(PrivatePaths, ReadGivesContentAndNeverBlocksOnAPipe) {
  const fs::path path = file("handoff.json", 0600);
  EXPECT_EQ(readTesselPrivateFile(path), "xx");
  ::mkfifo(at("fifo").c_str(), 0600);
  // The pipe has no writer, so a plain blocking open would hang here instead of giving an error.
  EXPECT_EQ(errorOf([&] { readTesselPrivateFile(at("fifo")); }), kUnsafe);
  // Reading a missing file throws a system error, unlike validation, which reports a missing file
  // with kUnsafe.
  EXPECT_THROW(readTesselPrivateFile(at("missing")), std::system_error);
  EXPECT_EQ(errorOf([&] { readTesselPrivateFile(file("open.json", 0640)); }), kUnsafe);
}

TEST_F(PrivatePaths, FileSHA256HashesARegularFileOnly) {
  const fs::path path = at("kestrel-arbiter");
  std::ofstream(path) << "arbiter bytes";
  // No newline is written, so the file's bytes are exactly the string hashed on the other side.
  EXPECT_EQ(TesselFileSHA256(path), base::sha256Hex("arbiter bytes"));
  fs::create_symlink(path, at("link"));
  EXPECT_EQ(errorOf([&] { TesselFileSHA256(at("link")); }), "Tessel component path is unsafe");
  // Joining an empty name yields the temporary folder itself with a trailing separator, so this is
  // the case of a folder in place of a file.
  EXPECT_EQ(errorOf([&] { TesselFileSHA256(at("")); }), "Tessel component path is unsafe");
  EXPECT_THROW(TesselFileSHA256(at("missing")), std::system_error);
}

TEST_F(PrivatePaths, UpdateRootIsCreatedPrivatelyUnderHome) {
  const fs::path root = TesselUpdateRoot("app.tessel.test");
  EXPECT_EQ(root, platform::homeFolder() / "Library/Application Support/Tessel Test");
  struct stat status {};
  ASSERT_EQ(::stat(root.c_str(), &status), 0);
  // The mask drops the file type bits and leaves the permissions to compare.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  // A second call must accept the folder that the first one made.
  EXPECT_EQ(TesselUpdateRoot("app.tessel.test"), root);
  EXPECT_EQ(errorOf([] { TesselUpdateRoot("com.nolvo.kestrel"); }), "invalid Tessel update namespace");
  ::chmod(root.c_str(), 0755);
  // An existing root with mode 0755 is refused, not quietly tightened. This step comes last
  // because the root is no longer accepted afterwards.
  EXPECT_EQ(errorOf([] { TesselUpdateRoot("app.tessel.test"); }), kUnsafe);
}

}  // namespace
}  // namespace tessel::updateplatform
