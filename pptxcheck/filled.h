#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// `format` with its first "%s" replaced by `text`.
std::string filled(std::string_view format, std::string_view text);

// `format` with its first "%d" replaced by `number` in decimal.
std::string filled(std::string_view format, std::int64_t number);

}  // namespace tessel::pptxcheck
