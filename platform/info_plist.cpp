/*
 * Converts an XML property list into a JSON object, or throws PlistError at the first thing that
 * does not fit. The text is parsed into a pugixml tree, the single dictionary under the root is
 * picked out, and a recursive walk turns each element into a value. Containers call back into the
 * general conversion with the depth raised by one, while leaves go through a text collector and,
 * for numbers, a strict parser.
 */
#include "platform/info_plist.h"

#include <charconv>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace tessel::platform {
namespace {

// Deeper nesting than any real Info.plist; the bound keeps hostile input off the stack's end.
constexpr int kMaxDepth = 256;

[[noreturn]] void fail(const std::string& message) {
  throw PlistError("property list: " + message);
}

// The result is a view into the argument, so the text must outlive it. For " 42\n" the first kept
// index is 1 and the last is 2, which gives length 2.
std::string_view trimmedAscii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// The character data of a leaf element; an element inside it is an error.
std::string leafText(const pugi::xml_node& element) {
  std::string text;
  // Text can arrive in several nodes, so the pieces are joined: a<![CDATA[b]]>c yields "abc".
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    } else if (child.type() == pugi::node_element) {
      fail(std::string("unexpected <") + child.name() + "> inside <" + element.name() + ">");
    }
  }
  return text;
}

// Sign and radix prefix are removed by hand because from_chars accepts neither here. "-0x10"
// leaves the digits "10" in radix 16, a magnitude of 16, and returns -16.
base::Json integerValue(std::string_view text) {
  std::string_view digits = trimmedAscii(text);
  bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  int radix = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    radix = 16;
  }
  std::uint64_t magnitude = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, radix);
  // The end must be the end of the digits, so "12a" is refused instead of read as 12; a bare "0x"
  // also fails, since its prefix is only removed when digits follow.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    fail("invalid <integer> " + std::string(text));
  }
  if (!negative) {
    if (magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(magnitude);
    }
    // Values above INT64_MAX stay unsigned, so positive numbers keep the whole 64-bit range.
    return magnitude;
  }
  // The negative side reaches one further than the positive: a magnitude of 2^63 is still allowed
  // and becomes INT64_MIN.
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) {
    fail("<integer> out of range " + std::string(text));
  }
  // Negating while unsigned avoids the signed overflow that INT64_MIN would cause.
  return static_cast<std::int64_t>(0 - magnitude);
}

base::Json realValue(std::string_view text) {
  std::string_view number = trimmedAscii(text);
  // from_chars rejects a leading plus sign, so it is dropped first.
  if (!number.empty() && number.front() == '+') number.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
    fail("invalid <real> " + std::string(text));
  }
  return value;
}

base::Json valueOf(const pugi::xml_node& element, int depth);

// Children must alternate between <key> and value, and pendingKey holds the key still waiting for
// its value. Two keys in a row fail in valueOf, which takes the second as a value and does not
// support <key>.
base::Json dictionaryOf(const pugi::xml_node& element, int depth) {
  base::Json object = base::Json::object();
  std::optional<std::string> pendingKey;
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() != pugi::node_element) {
      // Indentation does not end up here: pugixml's default parsing drops text that is only
      // whitespace.
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        fail("text inside <dict>");
      }
      continue;
    }
    if (!pendingKey) {
      if (std::string_view(child.name()) != "key") {
        fail(std::string("<") + child.name() + "> where a <key> belongs");
      }
      pendingKey = leafText(child);
    } else {
      object[*pendingKey] = valueOf(child, depth + 1);
      pendingKey.reset();
    }
  }
  if (pendingKey) fail("<key>" + *pendingKey + "</key> without a value");
  return object;
}

base::Json arrayOf(const pugi::xml_node& element, int depth) {
  base::Json array = base::Json::array();
  for (const pugi::xml_node& child : element.children()) {
    if (child.type() == pugi::node_element) {
      array.push_back(valueOf(child, depth + 1));
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      fail("text inside <array>");
    }
  }
  return array;
}

base::Json valueOf(const pugi::xml_node& element, int depth) {
  // The top dictionary has depth 0, so depth 256 is still accepted and 257 fails before recursing
  // further.
  if (depth > kMaxDepth) fail("nested too deeply");
  std::string_view name = element.name();
  if (name == "dict") return dictionaryOf(element, depth);
  if (name == "array") return arrayOf(element, depth);
  // Dates and data stay as the text in the file; the base64 of <data> is not decoded.
  if (name == "string" || name == "date" || name == "data") return leafText(element);
  if (name == "integer") return integerValue(leafText(element));
  if (name == "real") return realValue(leafText(element));
  if (name == "true" || name == "false") {
    if (!trimmedAscii(leafText(element)).empty()) {
      fail(std::string("text inside <") + element.name() + ">");
    }
    return name == "true";
  }
  fail("unsupported element <" + std::string(name) + ">");
}

// The one value element of <plist>; text beside it is an error.
pugi::xml_node plistValue(const pugi::xml_node& root) {
  pugi::xml_node value;
  for (const pugi::xml_node& child : root.children()) {
    if (child.type() == pugi::node_element) {
      if (value) fail("<plist> holds more than one value");
      value = child;
    } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      fail("text inside <plist>");
    }
  }
  if (!value) fail("<plist> holds no value");
  return value;
}

}  // namespace

base::Json parseInfoPlist(std::string_view xml) {
  // The nodes used below are handles into this document, so it must live until the conversion is
  // done; the returned value holds its own strings.
  pugi::xml_document document;
  pugi::xml_parse_result result = document.load_buffer(xml.data(), xml.size());
  if (!result) {
    fail(std::string("malformed XML: ") + result.description() + " at offset " +
         std::to_string(result.offset));
  }
  pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "plist") fail("the root element is not <plist>");
  pugi::xml_node top = plistValue(root);
  if (std::string_view(top.name()) != "dict") fail("the root value is not a <dict>");
  return valueOf(top, 0);
}

// A file that cannot be opened also throws PlistError, so callers see one exception type for that
// and for malformed content.
base::Json readInfoPlist(const std::filesystem::path& plistFile) {
  std::ifstream stream(plistFile, std::ios::binary);
  if (!stream) fail("cannot open " + plistFile.string());
  std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
  if (stream.bad()) fail("cannot read " + plistFile.string());
  return parseInfoPlist(content);
}

}  // namespace tessel::platform
