#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tessel::config {

// A refusal the user reads: it carries one finished message, already in the user's language.
struct ValidationError : std::exception {
  explicit ValidationError(std::string message) : message(std::move(message)) {}

  // The message, unchanged: no prefix, no suffix.
  const char* what() const noexcept override { return message.c_str(); }

  bool operator==(const ValidationError& other) const { return message == other.message; }

  std::string message;
};

}  // namespace tessel::config
