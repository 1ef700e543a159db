/*
 * Escapes text for messages in one pass: quote decodes a code point at a time, copies the
 * printable ones and writes the rest as escapes, and withQuoted puts the result into a message
 * format. Bytes that do not decode are escaped singly, so malformed names can still be shown.
 */
#include "pptxcheck/quote.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tessel::pptxcheck {
namespace {

// The code point of the well-formed UTF-8 sequence at `at`, advancing `at` past it; none for a
// byte that does not begin one (overlong forms and surrogates included).
std::optional<char32_t> decodeAt(std::string_view text, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  // The high bits of the lead byte give the length; 0 marks a continuation byte or a value that
  // cannot lead.
  int length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
             : (lead & 0xF8) == 0xF0 ? 4 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // The mask leaves the payload bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
  char32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Indexed by length, the table refuses overlong forms: C0 80 decodes to 0, below the 0x80 that
  // two bytes must reach.
  if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return std::nullopt;
  }
  // `at` moves only on success; quote relies on this to find the offending byte still at `at`.
  at += length;
  return code;
}

// Letters, marks, numbers, punctuation, symbols and the ASCII blank print as they are; control,
// format, private-use and separator characters other than the blank do not.
bool printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0xA0)) return false;
  if (c == 0xAD || c == 0x061C || c == 0x06DD || c == 0x070F || c == 0x1680 || c == 0x180E) {
    return false;
  }
  if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x2000 && c <= 0x200F) ||
      (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) {
    return false;
  }
  if (c == 0x3000 || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || c == 0xFFFE || c == 0xFFFF) {
    return false;
  }
  if ((c >= 0xE000 && c <= 0xF8FF) || (c >= 0xE0000 && c <= 0xE007F) || c >= 0xF0000) return false;
  return true;
}

void appendHex(std::string& out, const char* format, unsigned value) {
  // The longest escape, \U with eight digits, takes 10 characters and the terminator.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  out += buffer;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
  }
  if (c < 0x20 || c == 0x7F) {
    appendHex(out, "\\x%02x", static_cast<unsigned>(c));
  } else if (c <= 0xFFFF) {
    appendHex(out, "\\u%04x", static_cast<unsigned>(c));
  } else {
    appendHex(out, "\\U%08x", static_cast<unsigned>(c));
  }
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out = "\"";
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t begin = at;
    std::optional<char32_t> code = decodeAt(text, at);
    if (!code) {
      // One byte is consumed per failure, so decoding resumes at the next byte and a valid
      // character after a broken sequence is kept.
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[at]));
      ++at;
    } else if (*code == '"' || *code == '\\') {
      out += '\\';
      out += static_cast<char>(*code);
    } else if (printable(*code)) {
      out.append(text.substr(begin, at - begin));
    } else {
      appendEscaped(out, *code);
    }
  }
  out += '"';
  return out;
}

std::string withQuoted(std::string_view format, std::string_view text) {
  std::string out(format);
  std::size_t at = out.find("%q");
  // Only the first "%q" is replaced, and the inserted text is not searched again, so a name
  // containing "%q" stays as it is.
  if (at != std::string::npos) out.replace(at, 2, quote(text));
  return out;
}

}  // namespace tessel::pptxcheck
