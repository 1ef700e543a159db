/*
 * Exercises the file operations behind an update on real files in a temporary folder: swapping two
 * bundles, removing a file and writing the pending result. Small marker files named commit show
 * which bundle ended up where, and the failure cases also check that the files were left as they
 * were. Error texts are obtained through errorOf.
 */
#include "internal/updateplatform/file_utilities.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/error.h"
#include "base/testing/temporary_folder.h"
#include "internal/updateengine/json_encoding.h"
#include "internal/updateplatform/tests/error_text.h"

namespace tessel::updateplatform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so a missing marker fails its comparison
// instead of throwing.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

using scripted::errorOf;

class FileUtilities : public ::testing::Test {
 protected:
  fs::path at(const std::string& name) const { return folder_.path() / name; }
  tessel::testing::TemporaryFolder folder_;
};

// The marker lies inside Contents, so finding it under the other name shows that the whole folder
// tree moved.
TEST_F(FileUtilities, SwapExchangesTwoBundles) {
  fs::create_directories(at("Tessel.app/Contents"));
  fs::create_directories(at(".Tessel.app.trial.x/Contents"));
  writeFile(at("Tessel.app/Contents/commit"), "C1");
  writeFile(at(".Tessel.app.trial.x/Contents/commit"), "C2");
  swapPathsAtomic(at("Tessel.app").string(), at(".Tessel.app.trial.x").string());
  EXPECT_EQ(contentOf(at("Tessel.app/Contents/commit")), "C2");
  EXPECT_EQ(contentOf(at(".Tessel.app.trial.x/Contents/commit")), "C1");
}

// Besides the error, the test checks that the first bundle keeps its name and that nothing appears
// at the missing path, so no half of the exchange took place.
TEST_F(FileUtilities, SwapWithAMissingSideChangesNothing) {
  fs::create_directories(at("Tessel.app"));
  writeFile(at("Tessel.app/commit"), "C1");
  const std::string first = at("Tessel.app").string();
  const std::string second = at(".Tessel.app.trial.x").string();
  const std::string error = errorOf([&] { swapPathsAtomic(first, second); });
  EXPECT_TRUE(error.starts_with("atomic swap " + first + " <-> " + second + ": ")) << error;
  EXPECT_EQ(contentOf(at("Tessel.app/commit")), "C1");
  EXPECT_FALSE(fs::exists(second));
}

// Both folders exist here, which leaves their different parents as the reason for the refusal.
TEST_F(FileUtilities, SwapRefusesPathsInDifferentFolders) {
  fs::create_directories(at("a/Tessel.app"));
  fs::create_directories(at("b/Tessel.app"));
  writeFile(at("a/Tessel.app/commit"), "C1");
  const std::string first = at("a/Tessel.app").string();
  const std::string second = at("b/Tessel.app").string();
  EXPECT_EQ(errorOf([&] { swapPathsAtomic(first, second); }),
            "atomic swap requires sibling paths: " + first + ", " + second);
  EXPECT_EQ(contentOf(at("a/Tessel.app/commit")), "C1");
}

// Blank paths and missing files count as already removed. A folder is an error, so a wrong path
// cannot take a directory with it.
TEST_F(FileUtilities, RemoveIfExists) {
  EXPECT_NO_THROW(removeIfExists(""));
  EXPECT_NO_THROW(removeIfExists("  "));
  EXPECT_NO_THROW(removeIfExists(at("missing").string()));
  writeFile(at("handoff.json"), "{}");
  removeIfExists(at("handoff.json").string());
  EXPECT_FALSE(fs::exists(at("handoff.json")));
  fs::create_directories(at("folder"));
  EXPECT_THROW(removeIfExists(at("folder").string()), std::system_error);
}

TEST_F(FileUtilities, PendingResultIsWrittenPrivately) {
  updateengine::PendingResult notice{1, "0123456789abcdef0123456789abcdef", true, "1.0.0", "1.0.1",
                                     "Kestrel is updating from 1.0.0 to 1.0.1."};
  const fs::path path = at("update-result.json");
  writePendingResult(path.string(), notice);
  EXPECT_EQ(contentOf(path), updateengine::encode(notice));
  // Decoding the written text must give back an equal notice, so no field is lost on the way to
  // disk.
  EXPECT_EQ(updateengine::decodePendingResult(contentOf(path)), notice);
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask 07777 keeps the permission and special bits and drops the file type, leaving exactly
  // read and write for the owner.
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(errorOf([&] { writePendingResult(" ", notice); }), "macOS pending result path is required");
}

}  // namespace
}  // namespace tessel::updateplatform
