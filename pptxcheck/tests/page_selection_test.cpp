/*
 * Checks how a page list from the command line becomes page numbers, and which message a bad list
 * gives. The table test marks the flag as given and compares pages and message alike, so a refused
 * list must also yield no pages.
 */
#include "pptxcheck/page_selection.h"

#include <gtest/gtest.h>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {
namespace {

using Pages = std::vector<std::int64_t>;

TEST(SelectedPages, WithoutTheFlagEveryPageInOrder) {
  EXPECT_EQ(selectedPages("", false, 5), (Pages{1, 2, 3, 4, 5}));
  // Without the flag the text has no effect, so page 9 of a two-page deck is no error.
  EXPECT_EQ(selectedPages("9", false, 2), (Pages{1, 2}));
}

TEST(SelectedPages, TheFlagsItemsInTheirOrderOrTheFirstBadItem) {
  struct Case {
    std::string pages;
    Pages selected;
    std::string failure;
  };
  // The message quotes just the first bad item: in "2,x\t" the 2 passes and x is named with its
  // tab escaped. A comma with nothing after it leaves an empty item, which is bad too.
  const Case cases[] = {
      {"3,1", {3, 1}, ""},
      {"+2", {2}, ""},
      {"01", {1}, ""},
      {"5,4,3,2,1", {5, 4, 3, 2, 1}, ""},
      {"1,1", {}, "invalid, duplicate or out-of-range page \"1\""},
      {"0", {}, "invalid, duplicate or out-of-range page \"0\""},
      {"6", {}, "invalid, duplicate or out-of-range page \"6\""},
      {"-1", {}, "invalid, duplicate or out-of-range page \"-1\""},
      {"1,,2", {}, "invalid, duplicate or out-of-range page \"\""},
      {" 1", {}, "invalid, duplicate or out-of-range page \" 1\""},
      {"", {}, "invalid, duplicate or out-of-range page \"\""},
      {"1,", {}, "invalid, duplicate or out-of-range page \"\""},
      {"2,x\t", {}, "invalid, duplicate or out-of-range page \"x\\t\""},
      {"99999999999999999999", {}, "invalid, duplicate or out-of-range page \"99999999999999999999\""},
  };
  for (const Case& c : cases) {
    Pages selected;
    auto failure = failureOf([&] { selected = selectedPages(c.pages, true, 5); });
    EXPECT_EQ(failure ? failure->message() : "", c.failure) << c.pages;
    EXPECT_EQ(selected, c.selected) << c.pages;
  }
}

}  // namespace
}  // namespace tessel::pptxcheck
