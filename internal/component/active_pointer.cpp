/*
 * Reads active.json under a root folder and returns the version and digest it names. The text is
 * read under a size limit, decoded into plain fields and only then validated, so a missing member
 * is reported as an invalid value, not as a parse error. Only decoding errors are wrapped as parse
 * errors; read and validation errors pass through as they are.
 */
#include "internal/component/active_pointer.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/hex.h"
#include "base/paths.h"
#include "base/text.h"
#include "internal/component/component_status.h"
#include "internal/component/messages.h"
#include "platform/guarded_read.h"

namespace tessel::component {
namespace {

// Kept in document order, so that of two keys differing only in case the later one wins.
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::int64_t kSchemaVersion = 1;

// The members read from active.json; a key left out keeps its zero value.
struct PointerFields {
  // Zero differs from kSchemaVersion, so a pointer without this key is refused in checkPointer.
  std::int64_t schemaVersion = 0;
  std::string component;
  std::string version;
  std::string sha256;
};

std::string textField(const std::string& key, const OrderedJson& value) {
  if (!value.is_string()) throw base::Error("field " + base::quoted(key) + " is not a string");
  return value.get<std::string>();
}

std::int64_t integerField(const std::string& key, const OrderedJson& value) {
  // The library counts unsigned numbers as integers too. 9223372036854775808 is one above
  // INT64_MAX and would turn negative in the conversion below; 1.0 is a float and fails the first
  // test.
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
    throw base::Error("field " + base::quoted(key) + " is not an integer");
  }
  return value.get<std::int64_t>();
}

// Takes one member into `fields` when its key names a field in any letter case; a null value
// leaves the field as it was.
void takeMember(const std::string& key, const OrderedJson& value, PointerFields& fields) {
  // This precedes the type checks, so a null never raises an error, and a later null does not
  // clear a value already taken.
  if (value.is_null()) return;
  std::string name = base::asciiLowercased(key);
  if (name == "schema_version") fields.schemaVersion = integerField(key, value);
  if (name == "component") fields.component = textField(key, value);
  if (name == "version") fields.version = textField(key, value);
  if (name == "sha256") fields.sha256 = textField(key, value);
}

PointerFields decode(std::string_view text) {
  OrderedJson document;
  try {
    document = OrderedJson::parse(text.begin(), text.end());
  } catch (const OrderedJson::exception& error) {
    throw base::Error(error.what());
  }
  PointerFields fields;
  // A bare null yields the zero fields, which checkPointer then refuses for their schema version.
  if (document.is_null()) return fields;
  if (!document.is_object()) {
    throw base::Error(std::string("cannot decode a JSON ") + document.type_name() +
                      " as an active pointer");
  }
  for (const auto& [key, value] : document.items()) takeMember(key, value, fields);
  return fields;
}

void checkPointer(const PointerFields& fields) {
  if (fields.schemaVersion != kSchemaVersion || fields.component != kCloudflared) {
    throw base::Error(std::string(kPointerSchemaInvalid));
  }
  if (!base::isPlainPathElement(base::trimBlanksAndLineBreaks(fields.version))) {
    throw base::Error(std::string(kInvalidVersion) + base::quoted(fields.version));
  }
  std::string digits = base::trimBlanksAndLineBreaks(fields.sha256);
  // Checked before decoding so that 63 digits are reported as a wrong length, not as bad hex.
  if (digits.size() != 64) throw base::Error(std::string(kSha256InvalidLength));
  if (!base::hexDecode(digits)) throw base::Error(std::string(kSha256Invalid));
}

}  // namespace

ActivePointer readActive(const std::filesystem::path& root) {
  platform::ReadPolicy policy;
  policy.maxBytes = kActivePointerMaxBytes;
  std::string text = platform::readFile(root / "active.json", policy);
  PointerFields fields;
  try {
    fields = decode(text);
  } catch (const base::Error& error) {
    throw base::wrap(kParseActivePointer, error);
  }
  checkPointer(fields);
  // Trimming serves the checks only; both strings go out as they stand in the file, including any
  // blanks around them.
  return ActivePointer{fields.version, fields.sha256};
}

}  // namespace tessel::component
