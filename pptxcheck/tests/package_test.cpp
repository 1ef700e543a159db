/*
 * Writes small ZIP archives and checks how Package opens them, reads XML parts and resolves
 * relationships. The fixture turns a list of entries into a numbered file, and failures are
 * compared by their message text. The tests cover entry names, the entry count, files that are not
 * archives, the per-part and total XML limits, and relationship parts.
 */
#include "pptxcheck/package.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/temporary_folder.h"
#include "pptxcheck/error.h"
#include "pptxcheck/ooxml_names.h"
#include "pptxcheck/testing/pptx_builder.h"
#include "pptxcheck/testing/zip_writer.h"

namespace tessel::pptxcheck {
namespace {

using testing::RelationshipSpec;
using testing::ZipEntry;

ZipEntry entry(std::string name, std::string data = "<r/>") {
  ZipEntry made;
  made.name = std::move(name);
  made.data = std::move(data);
  return made;
}

// A folder is marked by its Unix mode, whose 040000 bit means directory, so "dir" without a
// trailing slash still counts as one.
ZipEntry folder(std::string name, std::uint32_t mode = 040755) {
  ZipEntry made = entry(std::move(name), "");
  made.deflate = false;
  made.unixMode = mode;
  return made;
}

// An XML part of exactly `size` bytes: a root holding one long comment.
std::string xmlOfSize(std::size_t size) {
  std::string xml = "<r><!--";
  // The 7 is the length of the closing "--></r>". The opening is also 7 characters, so size must
  // be at least 14; anything smaller would wrap the unsigned subtraction to a huge count.
  xml.append(size - xml.size() - 7, 'x');
  return xml + "--></r>";
}

class PptxPackage : public ::testing::Test {
 protected:
  std::string write(const std::vector<ZipEntry>& entries) {
    // The counter gives each archive a new path, so a test can write several without replacing one
    // that is open.
    std::string path = (folder_.path() / ("p" + std::to_string(++count_) + ".pptx")).string();
    testing::writeZip(path, entries);
    return path;
  }

  std::string openFailure(const std::string& path) {
    auto failure = failureOf([&] { Package::open(path); });
    // "(opened)" stands for success, which lets a table hold either outcome in one string.
    return failure ? failure->message() : "(opened)";
  }

  tessel::testing::TemporaryFolder folder_;
  int count_ = 0;
};

TEST_F(PptxPackage, AmbiguousEntryNamesAreRefusedFoldersNever) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string message;
  };
  // Names clash when they differ only in ASCII case: the two spellings with the same \xC3\xA9
  // bytes collide, while \xC3\xA9 and \xC3\x89 stay distinct. The later entry is the one named.
  // Messages escape a backslash, so one in the name shows as two. Folders may repeat or have odd
  // paths.
  const Case cases[] = {
      {{entry("a.xml"), entry("b.xml"), entry("a.xml")}, R"(ambiguous ZIP part "a.xml")"},
      {{entry("ppt/A.xml"), entry("ppt/a.xml")}, R"(ambiguous ZIP part "ppt/a.xml")"},
      {{entry("./a.xml")}, R"(ambiguous ZIP part "./a.xml")"},
      {{entry("ppt//a.xml")}, R"(ambiguous ZIP part "ppt//a.xml")"},
      {{entry("ppt\\a.xml")}, R"(ambiguous ZIP part "ppt\\a.xml")"},
      {{entry("/a.xml")}, R"(ambiguous ZIP part "/a.xml")"},
      {{entry("../a.xml")}, R"(ambiguous ZIP part "../a.xml")"},
      {{entry("ppt/../a.xml")}, R"(ambiguous ZIP part "ppt/../a.xml")"},
      {{entry("")}, R"(ambiguous ZIP part "")"},
      {{entry("caf\xC3\xA9.xml"), entry("CAF\xC3\xA9.xml")}, R"(ambiguous ZIP part "CAFé.xml")"},
      {{folder("ppt/"), folder("ppt/"), folder("./odd//"), folder("PPT/"), folder("dir", 040700),
        folder("./x", 040755), entry("ppt/a.xml")},
       "(opened)"},
      {{entry("caf\xC3\xA9.xml"), entry("caf\xC3\x89.xml")}, "(opened)"},
  };
  for (const auto& c : cases) EXPECT_EQ(openFailure(write(c.entries)), c.message) << c.message;

  // The name is not valid UTF-8 and must come back byte for byte; the folder must not be listed as
  // a part.
  Package package = Package::open(write({folder("dir", 040700), entry("raw\xFF.xml")}));
  EXPECT_EQ(package.partNames(), std::vector<std::string>{"raw\xFF.xml"});
  EXPECT_FALSE(package.close());
}

TEST_F(PptxPackage, EntryCountIsCapped) {
  std::vector<ZipEntry> entries;
  // Fills the archive to exactly the limit, which still opens; one more entry is refused.
  for (std::size_t i = 0; i < kZipEntryLimit; ++i) {
    ZipEntry empty = entry("e" + std::to_string(i), "");
    empty.deflate = false;
    entries.push_back(empty);
  }
  EXPECT_EQ(openFailure(write(entries)), "(opened)");
  entries.push_back(entry("one-more"));
  EXPECT_EQ(openFailure(write(entries)), "open PPTX ZIP: too many ZIP entries");
}

TEST_F(PptxPackage, FilesThatAreNoArchiveFailToOpen) {
  auto junk = folder_.path() / "junk.pptx";
  testing::makeSparseFile(junk, 1000);
  EXPECT_EQ(openFailure(junk.string()), "open PPTX ZIP: Not a zip archive");
  EXPECT_EQ(openFailure(folder_.path().string()), "open PPTX ZIP: regular file required");
  auto fifo = folder_.path() / "fifo.pptx";
  // Opening a FIFO for reading normally blocks until a writer appears, so such an open would hang
  // this test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(openFailure(fifo.string()), "open PPTX ZIP: regular file required");
  // Only the prefix and the system's reason are checked, leaving the text between them free.
  auto missing = openFailure((folder_.path() / "absent.pptx").string());
  EXPECT_TRUE(missing.starts_with("open PPTX ZIP: ")) << missing;
  EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
}

TEST_F(PptxPackage, XmlPartsAreReadWithinTheirLimits) {
  constexpr std::size_t kMiB16 = 16 * 1024 * 1024;
  ZipEntry declaredTooLarge = entry("declared.xml", "not even XML");
  // The header claims one byte over the limit while the data is tiny, so the refusal rests on the
  // declared size alone.
  declaredTooLarge.declaredSize = kMiB16 + 1;
  ZipEntry lying = entry("lying.xml", xmlOfSize(kMiB16 + 1));
  // The opposite case: the header claims 100 bytes, so only counting the bytes as they are read
  // can catch the excess.
  lying.declaredSize = 100;
  Package package = Package::open(write(
      {entry("full.xml", xmlOfSize(kMiB16)), declaredTooLarge, lying, entry("small.xml")}));

  auto failure = failureOf([&] { package.xml("absent.xml"); });
  EXPECT_EQ(failure->message(), R"(missing XML part "absent.xml")");
  failure = failureOf([&] { package.xml("declared.xml"); });
  EXPECT_EQ(failure->message(), R"(XML part exceeds 16 MiB: "declared.xml")");
  // Neither failure above read any XML, so nothing has been counted yet.
  EXPECT_EQ(package.xmlBytes(), 0);

  EXPECT_EQ(package.xml("full.xml").name.local, "r");
  EXPECT_EQ(package.xmlBytes(), static_cast<std::int64_t>(kMiB16));

  failure = failureOf([&] { package.xml("lying.xml"); });
  EXPECT_EQ(failure->message(), "XML parsing limit exceeded");
  // A failed parse counts too: 16777216 bytes from full.xml plus 16777217 from lying.xml, up to
  // the byte that broke the limit.
  EXPECT_EQ(package.xmlBytes(), static_cast<std::int64_t>(2 * kMiB16 + 1));
  EXPECT_FALSE(package.close());
}

TEST_F(PptxPackage, ReparsesCountTowardsTheTotal) {
  constexpr std::size_t kMiB16 = 16 * 1024 * 1024;
  Package package = Package::open(write({entry("full.xml", xmlOfSize(kMiB16))}));
  // Each call parses again and is counted again. Eight times 16 MiB reaches the total limit
  // exactly, which is allowed; the ninth call fails.
  for (int i = 0; i < 8; ++i) package.xml("full.xml");
  EXPECT_EQ(package.xmlBytes(), kXmlTotalLimit);
  auto failure = failureOf([&] { package.xml("full.xml"); });
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->message(), "XML parsing limit exceeded");
}

TEST_F(PptxPackage, RelationshipsOfAPart) {
  const std::string slide = "ppt/slides/slide1.xml";
  const std::string rels = "ppt/slides/_rels/slide1.xml.rels";
  // Returns by value, so the result remains usable after the local Package is destroyed.
  auto relationshipsFrom = [&](const std::string& relsXml) {
    Package package = Package::open(write({entry(slide), entry(rels, relsXml)}));
    return package.relationships(slide);
  };
  auto failureFrom = [&](const std::string& relsXml) {
    auto failure = failureOf([&] { relationshipsFrom(relsXml); });
    return failure ? failure->message() : "(read)";
  };

  // A part without a relationships part has no relationships, which is not an error. The empty
  // name, for the package itself, behaves the same way.
  Package bare = Package::open(write({entry(slide)}));
  EXPECT_TRUE(bare.relationships(slide).empty());
  EXPECT_TRUE(bare.relationships("").empty());

  // Internal targets resolve against the slide's folder, so ../media/image1.png becomes
  // ppt/media/image1.png, while a leading slash starts at the root. External targets are kept as
  // written. The comment after the root element must not upset the parser.
  auto found = relationshipsFrom(testing::relationshipsXml({
      {"rId2", "t:image", "../media/image1.png", ""},
      {"rId1", "t:link", "https://example.com/x", "External"},
      {"rId3", "t:other", "/ppt/x.xml", "Internal"},
  }) + "<!-- trailing -->");
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found.at("rId1"), (Relationship{"rId1", "t:link", "https://example.com/x", true}));
  EXPECT_EQ(found.at("rId2"), (Relationship{"rId2", "t:image", "ppt/media/image1.png", false}));
  EXPECT_EQ(found.at("rId3").Target, "ppt/x.xml");

  std::string ns = ooxml::kPackageRelationshipsNs;
  // Both children have an empty Id, which would be an error on a real relationship, so they must
  // be skipped by name and namespace before ids are checked.
  EXPECT_EQ(relationshipsFrom("<Relationships xmlns=\"" + ns + "\"><Other Id=\"\"/>"
                              "<Relationship xmlns=\"urn:other\" Id=\"\"/></Relationships>")
                .size(),
            0u);
  EXPECT_EQ(failureFrom("<Relationships xmlns=\"urn:wrong\"/>"),
            "unsupported relationship namespace");
  EXPECT_EQ(failureFrom("<Relationships/>"), "unsupported relationship namespace");
  EXPECT_EQ(failureFrom(testing::relationshipsXml({{"", "t", "a.xml", ""}})),
            "missing or duplicate relationship ID");
  EXPECT_EQ(failureFrom(testing::relationshipsXml({{"rId1", "t", "a.xml", ""},
                                                   {"rId1", "t", "b.xml", ""}})),
            "missing or duplicate relationship ID");
  // The mode is case-sensitive: "external" is not "External", so the target is treated as internal
  // and refused.
  EXPECT_EQ(failureFrom(testing::relationshipsXml({{"rId1", "t", "https://example.com/", "external"}})),
            R"(unsupported internal relationship "https://example.com/")");
  // From ppt/slides, two steps up reach the package root and the third leaves it.
  EXPECT_EQ(failureFrom(testing::relationshipsXml({{"rId1", "t", "../../../x.xml", ""}})),
            R"(relationship escapes package: "../../../x.xml")");
  EXPECT_EQ(failureFrom("<Relationships"), R"(parse ")" + rels +
                                               R"(": XML syntax error on line 1: unclosed token)");
}

}  // namespace
}  // namespace tessel::pptxcheck
