#pragma once

#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::pptxcheck {

// The checker's one failure: a message, possibly of several lines. Steps throw it; callers that
// must go on collect it as a value (`failureOf`) and combine with `wrap` and `join`.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}

  std::string message() const { return what(); }
};

// "context: inner".
Error wrap(std::string_view context, const Error& inner);

// One failure listing the present failures' messages, one per line, in the given order; none
// when none is present.
std::optional<Error> join(const std::vector<std::optional<Error>>& failures);
std::optional<Error> join(std::initializer_list<std::optional<Error>> failures);

// A failed system call as Go's os package words it: "operation path: strerror(code)".
Error systemError(std::string_view operation, std::string_view path, int code);

// Throws the joined failure when any is present.
void throwJoined(std::initializer_list<std::optional<Error>> failures);

// Runs `step`; the Error it throws, or none.
template <class Step>
std::optional<Error> failureOf(Step&& step) {
  try {
    step();
  } catch (const Error& error) {
    return error;
  }
  return std::nullopt;
}

}  // namespace tessel::pptxcheck
