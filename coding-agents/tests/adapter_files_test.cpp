/*
 * Pins how adapter files are told apart and compared. Containment is tested on path texts alone,
 * the other queries on real entries in a temporary folder: a named pipe, an executable and a link
 * to it.
 */
#include "coding-agents/adapter_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temporary_folder.h"

namespace tessel::coding_agents {
namespace {

namespace fs = std::filesystem;

TEST(AdapterFilesTest, DescendantIsStrictlyInsideByStandardisedPath) {
  struct Case {
    const char* file;
    const char* folder;
    bool descendant;
  };
  // A shared text prefix is not enough: /a/bc is not inside /a/b. Dots are resolved first, so
  // /a/b/../c counts as /a/c, and a folder is not inside itself.
  for (const Case& c : {Case{"/a/b/c", "/a/b", true}, Case{"/a/b/c", "/a/b/", true},
                        Case{"/a/b", "/a/b", false}, Case{"/a/bc", "/a/b", false},
                        Case{"/a/b/../c", "/a/b", false}, Case{"/a/./b/x", "/a/b/.", true},
                        Case{"/x", "/", true}}) {
    EXPECT_EQ(isDescendant(c.file, c.folder), c.descendant) << c.file << " in " << c.folder;
  }
}

// A named pipe swapped in for a script after the file tests must not block the reader.
TEST(AdapterFilesTest, NamedPipeIsNoNodeScriptAndIsReadWithoutWaiting) {
  tessel::testing::TemporaryFolder folder;
  fs::path pipe = folder.path() / "adapter";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0755), 0);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang here.
  EXPECT_FALSE(isNodeScript(pipe));
  EXPECT_EQ(executableFile(pipe), std::nullopt);
  EXPECT_EQ(resolvedRegularFile(pipe), std::nullopt);
}

TEST(AdapterFilesTest, ExecutableFileAnswersTheStandardisedPathNotTheResolvedOne) {
  tessel::testing::TemporaryFolder folder;
  // The temporary folder may itself lie behind a symbolic link, and the resolved paths expected
  // below would then not match.
  fs::path root = fs::canonical(folder.path());
  fs::create_directory(root / "real");
  std::ofstream(root / "real/tool") << "x";
  fs::permissions(root / "real/tool", fs::perms(0755));
  fs::create_symlink(root / "real/tool", root / "link");

  EXPECT_EQ(executableFile(root / "./real/../link"), root / "link");
  EXPECT_EQ(resolvedRegularFile(root / "link"), root / "real/tool");
  EXPECT_TRUE(sameResolvedPath(root / "link", root / "real/tool"));
  // A path that cannot be resolved matches nothing, not even itself.
  EXPECT_FALSE(sameResolvedPath(root / "missing", root / "missing"));
}

}  // namespace
}  // namespace tessel::coding_agents
