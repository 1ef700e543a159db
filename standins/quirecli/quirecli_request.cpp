/*
 * Matches a quirecli argument vector by exact length and word positions, and turns it into a
 * QuireRequest or into nothing. parseQuireRequest handles the short forms itself and hands "view"
 * lines to viewRequest, which uses pageNumber for the screenshot page. Paths are only checked for
 * being non-empty; nothing here opens them.
 */
#include "standins/quirecli/quirecli_request.h"

#include <charconv>

namespace tessel::standins {
namespace {

// A page number as the checker writes it: decimal digits without sign, at least 1.
std::optional<int> pageNumber(const std::string& text) {
  // The first-digit test refuses "0", "+1" and "-1", and also leading zeros such as "01", so each
  // page has just one accepted spelling.
  if (text.empty() || text[0] < '1' || text[0] > '9') return std::nullopt;
  int page = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), page);
  // from_chars stops at the first non-digit, so "1x" yields 1 with `end` short of the text; a
  // number too large for int sets the error instead of wrapping.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return page;
}

std::optional<QuireRequest> viewRequest(const std::vector<std::string>& a) {
  if (a.size() == 4 && a[3] == "--json") {
    if (a[2] == "issues") return QuireRequest{QuireRequestKind::issues, a[1], 0, ""};
    if (a[2] == "text") return QuireRequest{QuireRequestKind::text, a[1], 0, ""};
    return std::nullopt;
  }
  if (a.size() == 7 && a[2] == "screenshot" && a[3] == "--page" && a[5] == "-o" && !a[6].empty()) {
    auto page = pageNumber(a[4]);
    if (!page) return std::nullopt;
    return QuireRequest{QuireRequestKind::screenshot, a[1], *page, a[6]};
  }
  return std::nullopt;
}

}  // namespace

std::optional<QuireRequest> parseQuireRequest(const std::vector<std::string>& a) {
  if (a.size() == 1 && a[0] == "--version") return QuireRequest{};
  // Makes a[1] readable in the checks below and in viewRequest, and keeps an empty presentation
  // path out of every request but version.
  if (a.size() < 2 || a[1].empty()) return std::nullopt;
  if (a[0] == "validate" && a.size() == 3 && a[2] == "--json") {
    return QuireRequest{QuireRequestKind::validate, a[1], 0, ""};
  }
  if (a[0] == "close" && a.size() == 2) return QuireRequest{QuireRequestKind::close, a[1], 0, ""};
  if (a[0] == "view") return viewRequest(a);
  return std::nullopt;
}

std::string runName(const QuireRequest& request) {
  switch (request.kind) {
    case QuireRequestKind::version: return "version";
    case QuireRequestKind::validate: return "validate";
    case QuireRequestKind::issues: return "issues";
    case QuireRequestKind::text: return "text";
    case QuireRequestKind::screenshot: return "page-" + std::to_string(request.page);
    case QuireRequestKind::close: return "close";
  }
  return "";
}

std::string quirecliUsage() {
  return "usage: quirecli --version\n"
         "       quirecli validate <pptx> --json\n"
         "       quirecli view <pptx> issues|text --json\n"
         "       quirecli view <pptx> screenshot --page <n> -o <png>\n"
         "       quirecli close <pptx>\n";
}

}  // namespace tessel::standins
