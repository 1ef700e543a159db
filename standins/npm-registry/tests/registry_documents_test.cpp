/*
 * Checks the registry's routing, version documents and integrity texts by calling the functions
 * directly, with no server running. The fixture fills a catalog by hand with one scoped and one
 * plain package, and the tests pass it in together with request targets or knobs. Only the scoped
 * package has a tarball on disk, because only its version document, which needs the tarball's
 * hash, is asked for.
 */
#include "standins/npm-registry/registry_documents.h"

#include <gtest/gtest.h>

#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::standins::npm_registry {
namespace {

using Kind = RegistryRoute::Kind;

class RegistryDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The content need not be a real archive: the integrity checks below hash the same text.
    tessel::testing::writeFile(folder_.path() / "scope-name-1.0.0.tgz", "packed bytes");
    catalog_["@scope/name"] = {"1.0.0", {{"1.0.0", {{{"name", "@scope/name"}}, folder_.path() / "scope-name-1.0.0.tgz"}}}};
    catalog_["plain"] = {"2.0.0", {{"2.0.0", {{{"name", "plain"}}, folder_.path() / "plain-2.0.0.tgz"}}}};
  }

  tessel::testing::TemporaryFolder folder_;
  RegistryCatalog catalog_;
};

TEST_F(RegistryDocumentsTest, RoutesTheTargetsNpmAndTheHelperAsk) {
  struct Case {
    const char* target;
    std::optional<RegistryRoute> route;
  };
  // The cases fix these rules: a query is dropped; only the slash may be escaped, so "%6e" is
  // refused even though it stands for "n"; a tarball's version must be in the catalog, so 9.9.9
  // finds nothing; and a target must start with a slash.
  std::vector<Case> cases = {
      {"/@scope/name/latest", RegistryRoute{Kind::latest, "@scope/name", ""}},
      {"/@scope%2fname", RegistryRoute{Kind::packument, "@scope/name", ""}},
      {"/@scope%2Fname", RegistryRoute{Kind::packument, "@scope/name", ""}},
      {"/@scope%2fname?write=true", RegistryRoute{Kind::packument, "@scope/name", ""}},
      {"/plain", RegistryRoute{Kind::packument, "plain", ""}},
      {"/plain/latest", RegistryRoute{Kind::latest, "plain", ""}},
      {"/@scope/name/-/name-1.0.0.tgz", RegistryRoute{Kind::tarball, "@scope/name", "1.0.0"}},
      {"/plain/-/plain-2.0.0.tgz", RegistryRoute{Kind::tarball, "plain", "2.0.0"}},
      {"/@scope/name", std::nullopt},
      {"/@scope%2f%6eame", std::nullopt},
      {"/@scope/name/-/name-9.9.9.tgz", std::nullopt},
      {"/other/latest", std::nullopt},
      {"/", std::nullopt},
      {"@scope/name/latest", std::nullopt},
  };
  for (const Case& each : cases) EXPECT_EQ(routeOf(each.target, catalog_), each.route) << each.target;
}

TEST_F(RegistryDocumentsTest, VersionDocumentsPointAtTheRegistryItselfUnlessAKnobSaysOtherwise) {
  base::Json document = versionDocument("@scope/name", "1.0.0", catalog_, {}, "http", "127.0.0.1", 4873);
  EXPECT_EQ(document["name"], "@scope/name");
  EXPECT_EQ(document["_id"], "@scope/name@1.0.0");
  EXPECT_EQ(document["dist"]["tarball"], "http://127.0.0.1:4873/@scope/name/-/name-1.0.0.tgz");
  EXPECT_EQ(document["dist"]["integrity"], sha512Integrity("packed bytes"));

  RegistryKnobs knobs;
  knobs.tarballHost["@scope/name"] = "localhost";
  knobs.wrongIntegrity.insert("@scope/name");
  // The host knob replaces the host alone, while scheme, port and path stay as they were. The
  // integrity knob only has to yield some text other than the true hash.
  document = versionDocument("@scope/name", "1.0.0", catalog_, knobs, "http", "127.0.0.1", 4873);
  EXPECT_EQ(document["dist"]["tarball"], "http://localhost:4873/@scope/name/-/name-1.0.0.tgz");
  EXPECT_NE(document["dist"]["integrity"], sha512Integrity("packed bytes"));
}

TEST(RegistryIntegrityTest, IsStandardBase64OfSha512) {
  // A SHA-512 digest has 64 bytes, which base64 turns into 88 characters ending in "==". The "+"
  // and "/" in the expected text rule out the URL-safe alphabet.
  EXPECT_EQ(sha512Integrity(""),
            "sha512-z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==");
}

}  // namespace
}  // namespace tessel::standins::npm_registry
