/*
 * Normalises, checks and compares version strings under two rules of different strictness.
 * ValidateVersion takes free-form text as long as it can stand in a path, while isProductVersion
 * wants exactly three numbers. The comparison works on those numbers and does not check them
 * itself, so callers test both versions first.
 */
#include "internal/updateengine/version.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>
#include <string>

#include "base/error.h"
#include "base/text.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"

namespace tessel::updateengine {
namespace {

// Path separators and the characters that Windows refuses in file names.
constexpr std::string_view kPathUnsafe = "/\\<>:\"|?*";

bool isControl(char32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f);
}

// Works on code points, not bytes: in UTF-8 the byte 0x85 is part of an ordinary "Å" (C3 85),
// while the code point 0x85 is a control character.
bool holdsWhitespaceOrControl(std::string_view text) {
  bool found = false;
  base::forEachCodePoint(text, [&](char32_t codePoint) {
    if (base::isBlankOrLineBreak(codePoint) || isControl(codePoint)) found = true;
  });
  return found;
}

// The number of a product version part: digits only, no leading zero but "0" itself.
std::optional<std::uint64_t> partValue(std::string_view part) {
  if (part.empty() || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // The parse stops quietly at the first non-digit, so "12a" is caught only by comparing `end`. A
  // number too large for 64 bits comes back as an error.
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::vector<std::uint64_t> partValues(std::string_view version) {
  std::vector<std::uint64_t> values;
  for (const std::string& part : base::splitAt(withoutLeadingV(version), '.')) {
    // The 0 keeps the positions aligned; parts that passed isProductVersion do not need it.
    values.push_back(partValue(part).value_or(0));
  }
  return values;
}

}  // namespace

std::string_view withoutLeadingV(std::string_view version) {
  if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
  return version;
}

std::string NormalizeVersion(std::string_view version) {
  // Blanks go first, otherwise the "v" of " v1.2.3" would not be at the front. `rest` points into
  // `trimmed`.
  std::string trimmed = base::trimBlanksAndLineBreaks(version);
  std::string_view rest = withoutLeadingV(trimmed);
  if (rest.empty()) return "";
  return "v" + std::string(rest);
}

void ValidateVersion(std::string_view version) {
  std::string normalized = NormalizeVersion(version);
  if (normalized.empty()) throw base::Error(kVersionRequired);
  // A normalised version that is not empty has "v" and at least one more character, so `rest` is
  // never empty and back() below is valid. The cut is made on a view because a substring of the
  // std::string would be a temporary.
  std::string_view rest = std::string_view(normalized).substr(1);
  if (rest.find_first_of(kPathUnsafe) != std::string_view::npos) {
    throw base::Error(fillIn(kVersionPathUnsafe, {base::quoted(version)}));
  }
  if (holdsWhitespaceOrControl(rest)) {
    throw base::Error(fillIn(kVersionWhitespace, {base::quoted(version)}));
  }
  if (rest.back() == '.') throw base::Error(fillIn(kVersionEndsWithDot, {base::quoted(version)}));
}

// The "v" is not removed here: "1.2.3" passes, "v1.2.3" fails on its first part and "1.2" on the
// count.
bool isProductVersion(std::string_view version) {
  std::vector<std::string> parts = base::splitAt(version, '.');
  if (parts.size() != 3) return false;
  for (const std::string& part : parts) {
    if (!partValue(part)) return false;
  }
  return true;
}

bool isHigherProductVersion(std::string_view target, std::string_view source) {
  std::vector<std::uint64_t> targetParts = partValues(target);
  std::vector<std::uint64_t> sourceParts = partValues(source);
  // Compares numbers, not text: for 1.10.0 against 1.9.3 the second parts decide, 10 over 9,
  // though as text "1.10.0" sorts first. Equal versions fall through to false.
  for (std::size_t i = 0; i < targetParts.size() && i < sourceParts.size(); ++i) {
    if (targetParts[i] != sourceParts[i]) return targetParts[i] > sourceParts[i];
  }
  return false;
}

}  // namespace tessel::updateengine
