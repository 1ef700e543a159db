#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tessel::config {

// The text of one shell-like KEY=VALUE file (kestrel.env, cloudflared.env): its one grammar, the
// reader every caller goes through, and the line-keeping rewrite the app applies to it.
//
// Lines end at LF, CR, CR LF (one break), VT, FF, NEL, U+2028 and U+2029. A line is trimmed of
// blanks (tab and the Unicode space separators); empty lines and lines starting with '#' say
// nothing; an "export " prefix (exactly one U+0020) is dropped; the key is the text before the
// first '=', trimmed, and must match [A-Z_][A-Z0-9_]*; the value is the rest, decoded by
// decodeShellValue. The last assignment of a key wins.
class ManagedEnvironment {
 public:
  // The map of key to decoded value that `text` (valid UTF-8) assigns. Never fails: lines that
  // break a rule are skipped.
  static std::map<std::string, std::string> parseValues(std::string_view text);

  // The key that one line (without its line break) assigns; none for an empty line, a comment,
  // a line without '=' or a key outside the pattern.
  static std::optional<std::string> assignmentKey(std::string_view line);

  // The value that the text right of the first '=' stands for: blanks at both ends trimmed,
  // then single quotes (literal), double quotes (backslash escapes the next character) and
  // unquoted backslash escapes, pieces joined. An unclosed quote ends the value; a final
  // backslash stays; nothing is expanded.
  static std::string decodeShellValue(std::string_view raw);

  // Whether `value` holds a NUL or a line break of the reader (LF, CR, VT, FF, NEL, U+2028,
  // U+2029): the reader splits lines before it unquotes, so such a value would end its line early
  // and the rest would be read as further assignments.
  static bool breaksLine(std::string_view value);

  // Holds the text of one file, decoded as UTF-8.
  explicit ManagedEnvironment(std::string text) : text_(std::move(text)) {}

  // The held text.
  const std::string& text() const { return text_; }

  // The file's new bytes: the first line assigning each updated key replaced in place by
  // KEY='value' (keeping its line break), later assignments of it and every assignment of a
  // removed key dropped with their line breaks, every other line copied byte for byte, keys no
  // line assigned appended in ascending order (each ending in LF), empty lines at the end
  // trimmed and the last line ended. Throws ValidationError, before anything is built, when an
  // updated key is not editable, a removed key is neither editable nor a legacy key, a key is
  // both updated and removed, or a value holds a line break or NUL; and when the result would
  // not be valid UTF-8.
  std::string dataByUpdating(const std::map<std::string, std::string>& updates,
                             const std::set<std::string>& removingKeys) const;

 private:
  std::string text_;
};

// `value` as the rewriter writes it: between single quotes, each ' inside written as '\'',
// so that decodeShellValue gives `value` back; the empty value is ''.
std::string shellQuotedValue(std::string_view value);

}  // namespace tessel::config
