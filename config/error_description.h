#pragma once

#include <exception>
#include <string>

namespace tessel::config {

// The text of `error` as the user reads it: what() of a std::exception, or the unknown-error
// message in the user's language for anything else.
std::string errorDescription(const std::exception_ptr& error);

}  // namespace tessel::config
