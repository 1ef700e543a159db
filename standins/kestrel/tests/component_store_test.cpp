/*
 * Checks what installing the cloudflared component writes to disk and which status a given store
 * leads to. A store is made either by installCloudflaredComponent or by hand, from an executable
 * under versions and an active.json that points at it. cloudflaredComponentStatus then judges it
 * as not_installed, ready or broken. The handmade stores exist to reach states that a successful
 * install would not leave behind.
 */
#include "standins/kestrel/component_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/sha256.h"
#include "base/testing/temporary_folder.h"

namespace tessel::standins {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own temporary folder.
// The root is not created up front, and its path contains a space.
class KestrelComponentStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return folder_.path() / "Application Support" / "Tessel"; }
  std::filesystem::path store() const { return cloudflaredComponentRoot(root()); }

  // The literal is split after \x7f because a hex escape swallows all hex digits that follow, and
  // the E of ELF is one. A second call overwrites the same file.
  std::filesystem::path source(const std::string& bytes = "\x7f" "ELF cloudflared stand-in") {
    std::filesystem::path file = folder_.path() / "cloudflared";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    return file;
  }

  void writePointer(const base::Json& pointer) {
    std::filesystem::create_directories(store());
    std::ofstream(store() / "active.json", std::ios::trunc) << pointer.dump();
  }

  // Writes the executable without a pointer, so a test can pair it with an active.json that does
  // or does not fit.
  void writeExecutable(const std::string& version, const std::string& bytes) {
    std::filesystem::create_directories(store() / "versions" / version);
    std::ofstream(store() / "versions" / version / "cloudflared", std::ios::binary | std::ios::trunc) << bytes;
  }

  tessel::testing::TemporaryFolder folder_;
};

// The root folder does not exist here either, and that gives the default status instead of an
// error. The JSON leaves unset members out instead of writing them as null.
TEST_F(KestrelComponentStoreTest, NothingInstalledIsNotInstalled) {
  EXPECT_EQ(cloudflaredComponentStatus(root()), ComponentStatus{});
  EXPECT_EQ(componentStatusJson(ComponentStatus{}),
            base::parseJson(R"({"state":"not_installed","installed":false,"ready":false})"));
}

TEST_F(KestrelComponentStoreTest, InstallCopiesTheExecutableAndPointsAtIt) {
  installCloudflaredComponent(root(), source(), "2025.8.1");
  ComponentStatus status = cloudflaredComponentStatus(root());
  EXPECT_EQ(status.state, "ready");
  EXPECT_TRUE(status.installed && status.ready);
  EXPECT_EQ(status.version, "2025.8.1");
  EXPECT_EQ(status.executable, store() / "versions" / "2025.8.1" / "cloudflared");
  // Hashes the same bytes as the default argument of source(), so the two literals have to change
  // together.
  EXPECT_EQ(status.sha256, base::sha256Hex("\x7f" "ELF cloudflared stand-in"));
  EXPECT_EQ(std::filesystem::status(*status.executable).permissions(), std::filesystem::perms(0755));
  EXPECT_EQ(std::filesystem::status(store() / "active.json").permissions(), std::filesystem::perms(0600));
  // The JSON carries neither the executable's path nor its digest, though the status holds both.
  EXPECT_EQ(componentStatusJson(status),
            base::parseJson(R"({"state":"ready","installed":true,"ready":true,"version":"2025.8.1"})"));

  // A second install of a changed source replaces both files.
  installCloudflaredComponent(root(), source("changed"), "2025.8.1");
  EXPECT_EQ(cloudflaredComponentStatus(root()).sha256, base::sha256Hex("changed"));
}

TEST_F(KestrelComponentStoreTest, InstallRefusesAMissingSourceAndAnUnsafeVersion) {
  EXPECT_THROW(installCloudflaredComponent(root(), folder_.path() / "absent", "1"), std::system_error);
  EXPECT_THROW(installCloudflaredComponent(root(), source(), "../x"), std::invalid_argument);
  EXPECT_THROW(installCloudflaredComponent(root(), source(), "a/b"), std::invalid_argument);
  // The refused installs must not leave a pointer behind, or the state would no longer be
  // not_installed.
  EXPECT_EQ(cloudflaredComponentStatus(root()).state, "not_installed");
}

// Each pointer breaks one rule while a matching executable for version 1 is in place, so the
// detail names the rule under test and not a missing file. A broken store still counts as
// installed, but not as ready.
TEST_F(KestrelComponentStoreTest, ABrokenStoreSaysWhy) {
  const std::string bytes = "binary";
  const std::string digest = base::sha256Hex(bytes);
  struct Case {
    const char* name;
    std::string pointerText;
    std::string detailStart;
  };
  auto pointer = [](const std::string& version, const std::string& sha) {
    return base::Json{{"schema_version", 1}, {"component", "cloudflared"}, {"version", version}, {"sha256", sha}}.dump();
  };
  // The short digest has 63 characters, while the one made of z has the right 64 and so reaches
  // the check of the characters. The version " 1 " passes the name check and fails at lstat:
  // trimmed to "1" it would have found the executable and been ready.
  const Case cases[] = {
      {"not JSON", "{", "parse cloudflared active pointer: "},
      {"schema 2", R"({"schema_version":2,"component":"cloudflared","version":"1","sha256":")" + digest + "\"}",
       "cloudflared active pointer schema/component is invalid"},
      {"other component", R"({"schema_version":1,"component":"ngrok","version":"1","sha256":")" + digest + "\"}",
       "cloudflared active pointer schema/component is invalid"},
      {"dot dot", pointer("../x", digest), "invalid cloudflared component version \"../x\""},
      {"slash", pointer("1/2", digest), "invalid cloudflared component version"},
      {"short digest", pointer("1", digest.substr(1)), "cloudflared SHA-256 has invalid length"},
      {"not hex", pointer("1", std::string(64, 'z')), "cloudflared SHA-256 is invalid"},
      {"blank version", pointer(" 1 ", digest), "lstat "},
      {"other digest", pointer("1", base::sha256Hex("other")), "active cloudflared SHA-256 mismatch: got " + digest},
  };
  writeExecutable("1", bytes);
  for (const auto& [name, text, detailStart] : cases) {
    std::filesystem::create_directories(store());
    std::ofstream(store() / "active.json", std::ios::trunc) << text;
    ComponentStatus status = cloudflaredComponentStatus(root());
    EXPECT_EQ(status.state, "broken") << name;
    EXPECT_TRUE(status.installed) << name;
    EXPECT_FALSE(status.ready) << name;
    // rfind with position 0 tests for a prefix, so the parser's or system's own wording after it
    // does not matter. A missing detail becomes an empty text and fails the comparison.
    EXPECT_EQ(status.detail.value_or("").rfind(detailStart, 0), 0u) << name << ": " << status.detail.value_or("");
  }
}

TEST_F(KestrelComponentStoreTest, AnUpperCaseDigestMatches) {
  writeExecutable("1", "binary");
  std::string upper = base::sha256Hex("binary");
  // Only the pointer's digest is changed, so the store has to compare hex digits without regard to
  // case.
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  writePointer({{"schema_version", 1}, {"component", "cloudflared"}, {"version", "1"}, {"sha256", upper}});
  EXPECT_EQ(cloudflaredComponentStatus(root()).state, "ready");
}

TEST_F(KestrelComponentStoreTest, AnExecutableReplacedByALinkIsBroken) {
  installCloudflaredComponent(root(), source(), "1");
  std::filesystem::path executable = store() / "versions" / "1" / "cloudflared";
  // The link leads to the very bytes that were installed, so the digest would still match. The
  // test passes only if the store looks at the link itself instead of following it. The rename
  // comes first because create_symlink fails on a path that exists.
  std::filesystem::rename(executable, folder_.path() / "copy");
  std::filesystem::create_symlink(folder_.path() / "copy", executable);
  ComponentStatus status = cloudflaredComponentStatus(root());
  EXPECT_EQ(status.state, "broken");
  EXPECT_EQ(status.detail, "active cloudflared is not a regular non-symlink file");
}

}  // namespace
}  // namespace tessel::standins
