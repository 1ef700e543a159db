#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessel::base {

// One code point read from UTF-8 text and the number of bytes it took.
struct DecodedCodePoint {
  char32_t codePoint = 0;
  std::size_t length = 0;
  bool operator==(const DecodedCodePoint&) const = default;
};

// The code point whose encoding starts at `offset`; none when the bytes there are not strict
// UTF-8 (overlong form, surrogate, above U+10FFFF, stray continuation byte, truncated) or when
// `offset` is at or past the end.
std::optional<DecodedCodePoint> decodeCodePoint(std::string_view text, std::size_t offset);

// True when the whole text is strict UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no truncated sequence.
bool isValidUtf8(std::string_view text);

// The code points of strict UTF-8 text; none when it is not valid.
std::optional<std::u32string> decodeUtf8(std::string_view text);

// The UTF-8 encoding of a code point; a surrogate or a value above U+10FFFF encodes U+FFFD.
std::string encodeUtf8(char32_t codePoint);

// Calls `visit` with each code point of `text` in order. Meant for valid text; each byte that
// does not start a valid sequence is reported as U+FFFD, so it never reads out of bounds.
void forEachCodePoint(std::string_view text, const std::function<void(char32_t)>& visit);

// The blanks: tab and the Unicode space separators (general category Zs). U+200B and NEL are
// not blanks.
bool isBlank(char32_t codePoint);

// The line breaks: LF, VT, FF, CR, NEL (U+0085), U+2028 and U+2029.
bool isLineBreak(char32_t codePoint);

// A blank or a line break.
bool isBlankOrLineBreak(char32_t codePoint);

// True when `text` holds a control character (U+0000-U+001F, DEL, U+0080-U+009F) or a line
// break (U+2028 and U+2029 included). Bytes that are not valid UTF-8 count as neither.
bool holdsControlOrLineBreak(std::string_view text);

// The pieces of `text` between line breaks; CR LF is one break and empty pieces are dropped.
// Bytes that are not valid UTF-8 stay inside their piece.
std::vector<std::string> splitLines(std::string_view text);

// The pieces of `text` between each `separator` byte, empty ones kept: "a::b" gives "a", "", "b"
// and "" gives one empty piece.
std::vector<std::string> splitAt(std::string_view text, char separator);

// `text` without blanks at either end. On invalid UTF-8 it stops at the first byte that does not
// decode, so invalid bytes are kept and it never throws.
std::string trimBlanks(std::string_view text);

// `text` without blanks and line breaks at either end; invalid UTF-8 as for trimBlanks.
std::string trimBlanksAndLineBreaks(std::string_view text);

// `text` with ASCII A-Z turned to a-z; every other byte unchanged.
std::string asciiLowercased(std::string_view text);

}  // namespace tessel::base
