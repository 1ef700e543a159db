#pragma once

#include <exception>

namespace tessel::base {

// Thrown where a wait or an operation ends early because its std::stop_token was stopped.
struct CancellationError : std::exception {
  // Always "cancelled".
  const char* what() const noexcept override { return "cancelled"; }
};

}  // namespace tessel::base
