/*
 * Builds error texts by one left-to-right pass over a template; wrapIn adds the inner error's text
 * as the last value before fillIn runs.
 */
#include "internal/updateengine/message_format.h"

namespace tessel::updateengine {
namespace {

bool isDirective(std::string_view format, std::size_t at) {
  if (format[at] != '%' || at + 1 >= format.size()) return false;
  char verb = format[at + 1];
  return verb == 'd' || verb == 's' || verb == 'q' || verb == 'w';
}

}  // namespace

std::string fillIn(std::string_view format, const std::vector<std::string>& values) {
  std::string text;
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    // Surplus values are dropped. Inserted text is never scanned again, so "got %s" with the value
    // "%d" gives "got %d".
    if (next < values.size() && isDirective(format, at)) {
      text += values[next++];
      ++at;
    } else {
      text += format[at];
    }
  }
  return text;
}

base::Error wrapIn(std::string_view format, std::vector<std::string> values, const std::exception& inner) {
  values.emplace_back(inner.what());
  return base::Error(fillIn(format, values), base::kindOf(inner));
}

}  // namespace tessel::updateengine
