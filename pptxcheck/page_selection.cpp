/*
 * Turns the page flag into the list of pages to capture, stopping at the first item that is not a
 * new page number in range.
 */
#include "pptxcheck/page_selection.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "pptxcheck/error.h"
#include "pptxcheck/numbers.h"
#include "pptxcheck/quote.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

std::optional<std::int64_t> pageOf(std::string_view item) {
  std::optional<std::int64_t> page;
  // A parse failure becomes an empty result, so text that is no number gets the same message as a
  // bad page.
  if (failureOf([&] { page = parseInteger(item); })) return std::nullopt;
  return page;
}

}  // namespace

std::vector<std::int64_t> selectedPages(const std::string& pages, bool given, std::int64_t slideCount) {
  std::vector<std::int64_t> selected;
  if (!given) {
    for (std::int64_t page = 1; page <= slideCount; ++page) selected.push_back(page);
    return selected;
  }
  std::string_view rest = pages;
  while (true) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    auto page = pageOf(item);
    if (!page || *page < 1 || *page > slideCount ||
        std::find(selected.begin(), selected.end(), *page) != selected.end()) {
      throw Error(withQuoted(kBadPage, item));
    }
    selected.push_back(*page);
    // The end is tested after the item, so "2," is examined as two items, "2" and an empty one.
    if (comma == std::string_view::npos) return selected;
    rest.remove_prefix(comma + 1);
  }
}

}  // namespace tessel::pptxcheck
