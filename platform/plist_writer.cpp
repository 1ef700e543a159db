/*
 * Builds an XML property list in one string by walking a JSON value recursively. writePlistXml
 * checks the root and writes the frame, writeValue appends the element for each value, and keys
 * and strings pass through escaped. A value with no property list form throws midway and the
 * partial text is dropped, so a caller gets a whole document or an exception.
 */
#include "platform/plist_writer.h"

#include <cmath>
#include <stdexcept>

#include "base/text.h"

namespace tessel::platform {
namespace {

// The whole text is validated first, so the loop may go byte by byte: in UTF-8 the bytes of a
// multi-byte character are all 0x80 or above and never match a markup character.
std::string escaped(const std::string& text) {
  if (!base::isValidUtf8(text)) throw std::invalid_argument("a property list text must be UTF-8");
  std::string result;
  for (char c : text) {
    // Where char is signed, a byte such as 0xC3 is negative and would be taken for a control
    // character without this cast.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      throw std::invalid_argument("a property list text cannot hold control characters");
    }
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      // A bare carriage return would be read back as a line feed.
      case '\r':
        result += "&#13;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

void writeValue(const base::Json& value, const std::string& indent, std::string& out) {
  switch (value.type()) {
    case base::Json::value_t::object:
      out += indent + "<dict>\n";
      for (const auto& [key, member] : value.items()) {
        out += indent + "\t<key>" + escaped(key) + "</key>\n";
        // A key and its value share one depth, a tab deeper than their dict.
        writeValue(member, indent + "\t", out);
      }
      out += indent + "</dict>\n";
      break;
    case base::Json::value_t::array:
      out += indent + "<array>\n";
      for (const auto& element : value) writeValue(element, indent + "\t", out);
      out += indent + "</array>\n";
      break;
    case base::Json::value_t::string:
      out += indent + "<string>" + escaped(value.get<std::string>()) + "</string>\n";
      break;
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
      out += indent + "<integer>" + value.dump() + "</integer>\n";
      break;
    // The stored kind decides, not the value, so a float holding 2.0 is written as a real.
    case base::Json::value_t::number_float:
      // JSON has no spelling for infinity or NaN, so dump() could not give a usable number.
      if (!std::isfinite(value.get<double>())) {
        throw std::invalid_argument("a property list real must be finite");
      }
      out += indent + "<real>" + value.dump() + "</real>\n";
      break;
    case base::Json::value_t::boolean:
      out += indent + (value.get<bool>() ? "<true/>\n" : "<false/>\n");
      break;
    default:
      throw std::invalid_argument("a property list cannot hold " + value.dump());
  }
}

}  // namespace

std::string writePlistXml(const base::Json& dictionary) {
  if (!dictionary.is_object()) throw std::invalid_argument("a property list root is a dict");
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n";
  writeValue(dictionary, "", out);
  out += "</plist>\n";
  return out;
}

}  // namespace tessel::platform
