#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tessel::updateengine {

// `format` with its directives %d, %s, %q and %w replaced, from the left, by `values` in order;
// the caller gives each value already in its form (a decimal number, a quoted text, an error's
// text). Directives without a value stay as written.
std::string fillIn(std::string_view format, const std::vector<std::string>& values);

// An error of the text fillIn(format, values + inner's text), of inner's kind.
base::Error wrapIn(std::string_view format, std::vector<std::string> values, const std::exception& inner);

}  // namespace tessel::updateengine
