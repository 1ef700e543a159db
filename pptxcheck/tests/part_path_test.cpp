/*
 * Checks the text rules for part names: cleaning, taking the folder and the last element, and
 * joining.
 */
#include "pptxcheck/part_path.h"

#include <gtest/gtest.h>

namespace tessel::pptxcheck {
namespace {

TEST(PptxPartPath, CleaningFolderAndLastElement) {
  struct Case {
    std::string path, clean, folder, last;
  };
  // The folder column holds raw text, such as "a/./b/..", which the loop cleans to "a" before
  // comparing. A ".." too many stays in a relative path but vanishes at the root.
  const Case cases[] = {
      {"", ".", ".", "."},
      {"a", "a", ".", "a"},
      {"./a", "a", ".", "a"},
      {"a//b", "a/b", "a", "b"},
      {"a/b/", "a/b", "a/b", "b"},
      {"a/./b/../c", "a/c", "a/./b/..", "c"},
      {"../a", "../a", "..", "a"},
      {"../../a/..", "../..", "../../a", ".."},
      {"a/../..", "..", "a/..", ".."},
      {"/a/../..", "/", "/a/..", ".."},
      {"/", "/", "/", "/"},
      {"//", "/", "/", "/"},
      {"ppt/slides/slide1.xml", "ppt/slides/slide1.xml", "ppt/slides", "slide1.xml"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.path), c.clean) << c.path;
    EXPECT_EQ(pathFolder(c.path), cleanPath(c.folder)) << c.path;
    EXPECT_EQ(pathLastElement(c.path), c.last) << c.path;
  }
  EXPECT_EQ(joinPath({".", "_rels", ".rels"}), "_rels/.rels");
  // Empty pieces drop out before the join: "a" and "../b" make "a/../b", cleaned to "b".
  EXPECT_EQ(joinPath({"", "a", "", "../b"}), "b");
  EXPECT_EQ(joinPath({"", ""}), "");
}

}  // namespace
}  // namespace tessel::pptxcheck
