/*
 * Reads typed members out of parsed JSON and writes a value back as canonical text. The readers
 * share member(), which looks a key up without creating it, and then check the type before
 * converting, so a mismatch gives none instead of a library exception. writeJson() has
 * writeValue() recurse through objects and arrays, with strings and keys passing through
 * writeString(), all appending to one buffer. When a string cannot be written, the exception
 * discards that buffer, so callers never see partial text.
 */
#include "base/json.h"

#include <limits>

#include "base/text.h"

namespace tessel::base {

namespace {

// The pointer refers into `object`, so it is valid only while that value lives unchanged.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void appendHexEscape(std::string& out, char32_t codePoint) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\u";
  // Writes exactly four digits, which suffices because the callers pass no code point above
  // U+FFFF; U+2028 gives 2, 0, 2, 8 from the top nibble down.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(codePoint >> shift) & 0xF]);
}

void writeString(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto decoded = decodeCodePoint(text, offset);
    if (!decoded) {
      // The index counts bytes within this one string or key, not within the whole document.
      throw JsonError("cannot write JSON: invalid UTF-8 byte at index " + std::to_string(offset));
    }
    const char32_t c = decoded->codePoint;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'/': out += "\\/"; break;
      case U'\b': out += "\\b"; break;
      case U'\f': out += "\\f"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      // Line separators that some JavaScript and text tools treat as line ends.
      case U'\u0085': case U'\u2028': case U'\u2029': appendHexEscape(out, c); break;
      default:
        // The remaining control characters may not stand raw in a JSON string; everything else is
        // copied as its original UTF-8 bytes.
        if (c < 0x20) {
          appendHexEscape(out, c);
        } else {
          out.append(text.substr(offset, decoded->length));
        }
    }
    offset += decoded->length;
  }
  out.push_back('"');
}

void writeValue(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // nlohmann's object is a std::map, so iteration is already in sorted key order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        writeString(out, key);
        out.push_back(':');
        writeValue(out, item);
      }
      out.push_back('}');
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value) {
        if (!first) out.push_back(',');
        first = false;
        writeValue(out, item);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      break;
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Scalars hold no strings, so the library's own form is already the canonical one
      // (shortest round-trip for floats, null for NaN and infinities).
      out += value.dump();
      break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw JsonError("cannot write JSON: value has no JSON form");
  }
}

}  // namespace

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<bool> boolMember(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  if (!found || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::int64_t> int64Member(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  if (!found) return std::nullopt;
  // Tested first because is_number_integer() is true for unsigned values as well;
  // 9223372036854775808 would otherwise be converted to a negative number instead of giving none.
  if (found->is_number_unsigned()) {
    auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
  }
  if (found->is_number_integer()) return found->get<std::int64_t>();
  return std::nullopt;
}

std::optional<Json> objectMember(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  if (!found || !found->is_object()) return std::nullopt;
  // A deep copy, so the result stays valid after `object` is gone.
  return *found;
}

std::optional<Json> arrayMember(const Json& object, std::string_view key) {
  const Json* found = member(object, key);
  if (!found || !found->is_array()) return std::nullopt;
  return *found;
}

std::string writeJson(const Json& value) {
  std::string out;
  writeValue(out, value);
  return out;
}

Json parseJson(std::string_view text) {
  try {
    // The whole text must be one value; anything but whitespace after it is a parse error.
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& error) {
    throw JsonError(error.what());
  }
}

}  // namespace tessel::base
