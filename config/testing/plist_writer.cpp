#include "config/testing/plist_writer.h"

#include <fstream>
#include <stdexcept>

namespace tessel::config::testing {
namespace {

std::string escaped(const std::string& text) {
  std::string result;
  for (char c : text) {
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
        out += indent + "  <key>" + escaped(key) + "</key>\n";
        writeValue(member, indent + "  ", out);
      }
      out += indent + "</dict>\n";
      break;
    case base::Json::value_t::array:
      out += indent + "<array>\n";
      for (const auto& element : value) writeValue(element, indent + "  ", out);
      out += indent + "</array>\n";
      break;
    case base::Json::value_t::string:
      out += indent + "<string>" + escaped(value.get<std::string>()) + "</string>\n";
      break;
    case base::Json::value_t::number_integer:
    case base::Json::value_t::number_unsigned:
      out += indent + "<integer>" + value.dump() + "</integer>\n";
      break;
    case base::Json::value_t::number_float:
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

void writePlistFile(const std::filesystem::path& file, const base::Json& dictionary) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << writePlistXml(dictionary);
  if (!stream.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tessel::config::testing
