/*
 * Reads, checks and writes UTF-8, and splits, trims and lower-cases text. Reading by code point
 * rests on decodeCodePoint, which takes a byte offset and reports the length that callers advance
 * by. Where bytes do not decode, isValidUtf8 and decodeUtf8 give up, forEachCodePoint and
 * splitLines step over one byte, and trimming stops. No state is kept between calls.
 */
#include "base/text.h"

namespace tessel::base {

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that ends exactly at `end`, found by stepping back over continuation bytes.
std::optional<DecodedCodePoint> decodeCodePointBefore(std::string_view text, std::size_t end) {
  std::size_t start = end;
  // A sequence has at most four bytes, so the search for its lead byte goes back no further.
  while (start > 0 && end - start < 4) {
    --start;
    if (!isContinuation(static_cast<unsigned char>(text[start]))) {
      auto decoded = decodeCodePoint(text.substr(0, end), start);
      // The sequence must reach exactly to the end. For bytes 41 80 the search stops at 41, which
      // decodes with length 1 and leaves the stray 80 uncovered, so the answer is none.
      if (decoded && start + decoded->length == end) return decoded;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string trimWhere(std::string_view text, bool (*drop)(char32_t)) {
  std::size_t begin = 0;
  // The loop also ends at the end of the text, where nothing decodes. If everything was dropped,
  // begin equals the size, the loop from the back does not run and the result is empty.
  while (auto decoded = decodeCodePoint(text, begin)) {
    if (!drop(decoded->codePoint)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    auto decoded = decodeCodePointBefore(text, end);
    if (!decoded || !drop(decoded->codePoint)) break;
    end -= decoded->length;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::optional<DecodedCodePoint> decodeCodePoint(std::string_view text, std::size_t offset) {
  if (offset >= text.size()) return std::nullopt;
  auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return DecodedCodePoint{lead, 1};

  std::size_t length;
  char32_t value;
  // The allowed range of the second byte excludes overlong forms, surrogates and values
  // above U+10FFFF in one check.
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  // C0 and C1 could only start overlong forms and 80 to BF are continuation bytes, so they fall
  // through to the refusal below.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    // E0 80 would begin an overlong form, and ED A0 80 would be the surrogate U+D800. Likewise F4
    // 90 80 80 below would be U+110000.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return std::nullopt;
  }
  // Must come before further bytes are read. The offset is below the size here, so the subtraction
  // cannot wrap.
  if (text.size() - offset < length) return std::nullopt;
  const unsigned char second = byteAt(1);
  if (second < secondLow || second > secondHigh) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char byte = byteAt(i);
    if (!isContinuation(byte)) return std::nullopt;
    // Appends six bits per byte: C3 A9 starts with 3 and becomes 3 * 64 + 0x29 = 0xE9.
    value = (value << 6) | (byte & 0x3F);
  }
  return DecodedCodePoint{value, length};
}

bool isValidUtf8(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto decoded = decodeCodePoint(text, offset);
    if (!decoded) return false;
    offset += decoded->length;
  }
  return true;
}

std::optional<std::u32string> decodeUtf8(std::string_view text) {
  std::u32string result;
  std::size_t offset = 0;
  while (offset < text.size()) {
    auto decoded = decodeCodePoint(text, offset);
    if (!decoded) return std::nullopt;
    result.push_back(decoded->codePoint);
    offset += decoded->length;
  }
  return result;
}

std::string encodeUtf8(char32_t codePoint) {
  // Replaced before the length is chosen, so U+D800 comes out as the three bytes EF BF BD.
  if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) codePoint = 0xFFFD;
  std::string out;
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
  return out;
}

void forEachCodePoint(std::string_view text, const std::function<void(char32_t)>& visit) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    if (auto decoded = decodeCodePoint(text, offset)) {
      visit(decoded->codePoint);
      offset += decoded->length;
    } else {
      visit(U'\uFFFD');
      // Moves one byte, so a truncated E2 82 is reported as two U+FFFD, and a valid sequence after
      // it is still found.
      ++offset;
    }
  }
}

bool isBlank(char32_t c) {
  return c == U'\t' || c == U' ' || c == U'\u00A0' || c == U'\u1680' ||
         (c >= U'\u2000' && c <= U'\u200A') || c == U'\u202F' || c == U'\u205F' ||
         c == U'\u3000';
}

bool isLineBreak(char32_t c) {
  return (c >= U'\n' && c <= U'\r') || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
}

bool isBlankOrLineBreak(char32_t c) { return isBlank(c) || isLineBreak(c); }

bool holdsControlOrLineBreak(std::string_view text) {
  bool found = false;
  forEachCodePoint(text, [&found](char32_t c) {
    // The visit cannot be stopped early, so a hit has to be carried along. isLineBreak adds just
    // U+2028 and U+2029 to the two ranges.
    found = found || c < 0x20 || (c >= 0x7F && c <= 0x9F) || isLineBreak(c);
  });
  return found;
}

std::vector<std::string> splitAt(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  while (true) {
    std::size_t end = text.find(separator);
    // When no separator is left, end is npos and substr takes the remainder, so "a:" gives "a" and
    // then an empty piece.
    pieces.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    text.remove_prefix(end + 1);
  }
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t pieceStart = 0;
  std::size_t offset = 0;
  auto endPiece = [&](std::size_t pieceEnd) {
    // Reads pieceStart by reference, so the start may be moved only after the piece has been
    // added.
    if (pieceEnd > pieceStart) lines.emplace_back(text.substr(pieceStart, pieceEnd - pieceStart));
  };
  while (offset < text.size()) {
    auto decoded = decodeCodePoint(text, offset);
    if (!decoded || !isLineBreak(decoded->codePoint)) {
      offset += decoded ? decoded->length : 1;
      continue;
    }
    // CR LF needs no pairing: the empty piece between the two is dropped like any other.
    endPiece(offset);
    offset += decoded->length;
    // For "a\r\nb" the CR adds "a" and sets the start to 2, the LF at 2 finds an empty piece, and
    // "b" is left for the call after the loop.
    pieceStart = offset;
  }
  endPiece(text.size());
  return lines;
}

std::string trimBlanks(std::string_view text) { return trimWhere(text, isBlank); }

std::string trimBlanksAndLineBreaks(std::string_view text) {
  return trimWhere(text, isBlankOrLineBreak);
}

std::string asciiLowercased(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte sequences lie above 0x7F and cannot match, so UTF-8 stays intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace tessel::base
