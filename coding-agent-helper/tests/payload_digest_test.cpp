/*
 * Checks a folder digest against a stream built by hand, then checks which changes to the folder
 * move it and which items and sizes are refused. The fixture lays a fresh slot for each test, and
 * digestError turns a thrown failure into a value that can be compared. The tests that expect a
 * change first take the digest of the untouched slot as their baseline.
 */
#include "coding-agent-helper/payload_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "base/hex.h"
#include "base/sha256.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "coding-agents/coding_agent_error.h"

namespace tessel::coding_agent_helper {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentError;
using coding_agents::TesselCodingAgentFailure;

// Gives no value when the digest was made. Only TesselCodingAgentFailure is caught, so an
// exception of another type still fails the test.
std::optional<TesselCodingAgentError> digestError(const fs::path& folder, const PayloadDigestLimits& limits = {}) {
  try {
    payloadDigest(folder, limits);
    return std::nullopt;
  } catch (const TesselCodingAgentFailure& failure) {
    return failure.error();
  }
}

// A slot holding a file, a hidden file, two folders whose names share a prefix, a relative link
// into another folder, and an empty folder.
class PayloadDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writeFile(slot_ / "file.txt", "hello");
    testing::writeFile(slot_ / ".hidden", "h");
    testing::writeFile(slot_ / "a" / "x", "ax");
    testing::writeFile(slot_ / "a-b" / "x", "abx");
    fs::create_symlink("../file.txt", slot_ / "a" / "link");
    fs::create_directories(slot_ / "empty");
  }

  testing::TemporaryFolder folder_;
  fs::path slot_ = folder_.path() / "slot";
};

TEST_F(PayloadDigestTest, FeedsEachItemInPathByteOrder) {
  // A file enters the stream as its kind, its path, a zero byte and the digest of its content, not
  // the content itself.
  auto fileRecord = [](std::string_view path, std::string_view content) {
    return "file" + std::string(path) + std::string(1, '\0') + base::sha256(content);
  };
  // The order is that of the whole path's bytes, not folder by folder: "a-b/x" comes before
  // "a/link" because '-' (0x2D) is less than '/' (0x2F). A link gives its target text between two
  // zero bytes.
  std::string stream = fileRecord(".hidden", "h") + fileRecord("a-b/x", "abx") + "link" + "a/link" +
                       std::string(1, '\0') + "../file.txt" + std::string(1, '\0') + fileRecord("a/x", "ax") +
                       fileRecord("file.txt", "hello");
  EXPECT_EQ(payloadDigest(slot_), base::sha256Hex(stream));
}

TEST_F(PayloadDigestTest, AnEmptyFolderLeavesNoTrace) {
  std::string before = payloadDigest(slot_);
  // Adds a nested empty folder and removes the old one, so both directions are covered by one
  // comparison.
  fs::create_directories(slot_ / "more" / "empty");
  fs::remove(slot_ / "empty");
  EXPECT_EQ(payloadDigest(slot_), before);
}

TEST_F(PayloadDigestTest, RenamingChangingAByteOrRetargetingALinkChangesTheDigest) {
  const std::string original = payloadDigest(slot_);
  fs::rename(slot_ / "file.txt", slot_ / "file2.txt");
  EXPECT_NE(payloadDigest(slot_), original);
  fs::rename(slot_ / "file2.txt", slot_ / "file.txt");
  // Undoing the rename must restore the digest, which also shows that it rests on names and
  // content alone. It is an ASSERT because the later steps compare with the same baseline.
  ASSERT_EQ(payloadDigest(slot_), original);

  testing::writeFile(slot_ / "a" / "x", "aX");
  EXPECT_NE(payloadDigest(slot_), original);
  testing::writeFile(slot_ / "a" / "x", "ax");
  ASSERT_EQ(payloadDigest(slot_), original);

  fs::remove(slot_ / "a" / "link");
  // This target leads to the same file as "../file.txt", so only the link's text differs. The
  // digest must follow that text, not the file it resolves to.
  fs::create_symlink("./../file.txt", slot_ / "a" / "link");
  EXPECT_NE(payloadDigest(slot_), original);
}

TEST_F(PayloadDigestTest, RefusesWhatDoesNotBelongInAPackage) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> add;
    TesselCodingAgentError error;
  };
  std::vector<Case> cases = {
      {"link out of the folder", [&](const fs::path& slot) { fs::create_symlink(folder_.path(), slot / "out"); },
       TesselCodingAgentError::unsafePath},
      {"absolute link to a system file", [](const fs::path& slot) { fs::create_symlink("/etc/hostname", slot / "a" / "h"); },
       TesselCodingAgentError::unsafePath},
      {"named pipe", [](const fs::path& slot) { ASSERT_EQ(::mkfifo((slot / "pipe").c_str(), 0600), 0); },
       TesselCodingAgentError::invalidPackage},
      {"name that is not UTF-8", [](const fs::path& slot) { testing::writeFile(slot / "bad\xff" "name", "x"); },
       TesselCodingAgentError::invalidPackage},
  };
  for (const Case& each : cases) {
    // Each case gets its own folder, since an item left by an earlier case would cause a refusal
    // by itself. The slot also holds an ordinary file, so the added item is the only reason to
    // refuse.
    testing::TemporaryFolder own;
    fs::path slot = own.path() / "slot";
    fs::create_directories(slot / "a");
    testing::writeFile(slot / "a" / "file", "content");
    each.add(slot);
    EXPECT_EQ(digestError(slot), each.error) << each.name;
  }
  EXPECT_EQ(digestError(folder_.path() / "missing"), TesselCodingAgentError::invalidPackage);
}

TEST_F(PayloadDigestTest, HoldsItsItemAndFileBounds) {
  // Eight items: file.txt, .hidden, a, a/x, a/link, a-b, a-b/x, empty.
  const PayloadDigestLimits exact{.maxItems = 8, .maxFileBytes = 5, .readBytes = 2};
  std::string digest = payloadDigest(slot_, exact);
  EXPECT_EQ(digest, payloadDigest(slot_)) << "the read size does not change the digest";
  // One below either bound is refused, with different errors: too many items is unsafePath, too
  // long a file is invalidPackage.
  EXPECT_EQ(digestError(slot_, {.maxItems = 7, .maxFileBytes = 5, .readBytes = 2}), TesselCodingAgentError::unsafePath);
  EXPECT_EQ(digestError(slot_, {.maxItems = 8, .maxFileBytes = 4, .readBytes = 2}),
            TesselCodingAgentError::invalidPackage);
}

}  // namespace
}  // namespace tessel::coding_agent_helper
