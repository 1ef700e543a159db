/*
 * Builds and combines failures purely as message text, so a joined or wrapped Error keeps no link
 * to the ones it came from.
 */
#include "pptxcheck/error.h"

#include <cstring>

namespace tessel::pptxcheck {

Error wrap(std::string_view context, const Error& inner) {
  std::string message(context);
  message += ": ";
  message += inner.what();
  return Error(message);
}

std::optional<Error> join(const std::vector<std::optional<Error>>& failures) {
  // An optional, not an empty string, so that a present failure with an empty message still
  // counts.
  std::optional<std::string> message;
  for (const auto& failure : failures) {
    if (!failure) continue;
    if (message) {
      *message += '\n';
      *message += failure->what();
    } else {
      message = failure->what();
    }
  }
  if (!message) return std::nullopt;
  return Error(*message);
}

std::optional<Error> join(std::initializer_list<std::optional<Error>> failures) {
  return join(std::vector<std::optional<Error>>(failures));
}

// Takes the code as an argument, so later calls that change errno cannot alter the message.
Error systemError(std::string_view operation, std::string_view path, int code) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(code);
  return Error(message);
}

// Returns normally when every entry is empty, so callers can pass optional results without testing
// them.
void throwJoined(std::initializer_list<std::optional<Error>> failures) {
  if (auto joined = join(failures)) throw *joined;
}

}  // namespace tessel::pptxcheck
