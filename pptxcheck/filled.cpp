/*
 * Both overloads share one find-and-replace and differ in their marker and in turning a number
 * into text.
 */
#include "pptxcheck/filled.h"

namespace tessel::pptxcheck {
namespace {

std::string replaced(std::string_view format, std::string_view marker, std::string_view text) {
  std::string out(format);
  // A format without the marker comes back unchanged, and a "%s" inside the inserted text is left
  // alone.
  if (auto at = out.find(marker); at != std::string::npos) out.replace(at, marker.size(), text);
  return out;
}

}  // namespace

std::string filled(std::string_view format, std::string_view text) {
  return replaced(format, "%s", text);
}

std::string filled(std::string_view format, std::int64_t number) {
  return replaced(format, "%d", std::to_string(number));
}

}  // namespace tessel::pptxcheck
