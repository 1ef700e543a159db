#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessel::base {

using Json = nlohmann::json;

// A JSON text that cannot be parsed, or a value that cannot be written as JSON.
struct JsonError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The member `key` of `object` when it is a string; none when absent, of another type, or when
// `object` is not an object.
std::optional<std::string> stringMember(const Json& object, std::string_view key);

// The member `key` of `object` when it is a boolean.
std::optional<bool> boolMember(const Json& object, std::string_view key);

// The member `key` of `object` when it is an integer that fits in 64 signed bits; a number with a
// fraction part or exponent form (a floating-point value) is not an integer.
std::optional<std::int64_t> int64Member(const Json& object, std::string_view key);

// The member `key` of `object` when it is an object.
std::optional<Json> objectMember(const Json& object, std::string_view key);

// The member `key` of `object` when it is an array.
std::optional<Json> arrayMember(const Json& object, std::string_view key);

// The compact JSON text of `value` with object keys sorted by their UTF-8 bytes, "/" written as
// "\/" and U+0085, U+2028, U+2029 as "\u0085", "\u2028", "\u2029"; the same value always gives
// the same bytes. Throws JsonError for a string that is not valid UTF-8 or a value JSON cannot
// hold.
std::string writeJson(const Json& value);

// The value of a JSON text; throws JsonError with the parser's description when it is malformed
// (invalid UTF-8 included).
Json parseJson(std::string_view text);

}  // namespace tessel::base
