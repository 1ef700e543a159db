/*
 * Converts between raw bytes and hexadecimal text, high digit first, using explicit character
 * ranges so that the locale plays no part.
 */
#include "base/hex.h"

namespace tessel::base {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string hexEncode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Goes through unsigned because a negative char would stay negative when shifted and index
    // before the table.
    auto byte = static_cast<unsigned char>(c);
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = hexValue(digits[i]);
    int low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "4f" high is 4 and low is 15, so the result is 0x4F; the test above keeps -1 out of the
    // shift.
    out.push_back(static_cast<char>((high << 4) | low));
  }
  return out;
}

bool isLowercaseHex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace tessel::base
