/*
 * Splits a URI reference by cutting components off a shrinking view, `rest`: the fragment from the
 * end, then the scheme from the front, the query from the end, the authority from the front,
 * leaving the path. That order matters, since a delimiter counts only outside the parts already
 * cut. The path and the fragment go through `percentDecode`, while scheme, authority and query
 * stay as written. Malformed input ends in an `Error` that quotes text.
 */
#include "pptxcheck/uri_reference.h"

#include "pptxcheck/error.h"
#include "pptxcheck/messages.h"
#include "pptxcheck/quote.h"

namespace tessel::pptxcheck {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for anything but a hexadecimal digit, which `percentDecode` takes as a malformed
// escape; both cases count, so 'b' and 'B' are 1 + 10 = 11.
int hexValue(char c) {
  if (isAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The length of the scheme before the first ":" of `text`, or 0 when the text has none: a scheme
// is a letter and then letters, digits, "+", "-" or ".", ended by ":" before any "/", "?" or "#".
std::size_t schemeLength(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') {
      if (i == 0) throw Error(withQuoted(kInvalidUri, text));
      return i;
    }
    bool allowed = isAsciiLetter(c) || (i > 0 && (isAsciiDigit(c) || c == '+' || c == '-' ||
                                                   c == '.'));
    // "a/b:c" stops at "/" and has no scheme. "1a:b" stops at "1" and gives 0 too, but
    // `parseUriReference` then rejects it for the colon in its first segment.
    if (!allowed) return 0;
  }
  return 0;
}

}  // namespace

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape cut short by the end of the text, such as "%4", yields -1 here and fails like a
    // wrong digit.
    int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
    int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
    if (high < 0 || low < 0) throw Error(withQuoted(kInvalidUriEscape, text));
    // "%41" becomes 4 * 16 + 1 = 65, "A". Output is not scanned again, so "%2541" gives "%41".
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

UriReference parseUriReference(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes of 0x80 and above would be negative where `char` is signed, and
    // UTF-8 text would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      throw Error(withQuoted(kInvalidUri, text));
    }
  }
  UriReference uri;
  std::string_view rest = text;
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    uri.hasFragment = true;
    uri.fragment = percentDecode(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (std::size_t length = schemeLength(rest); length > 0) {
    uri.scheme = rest.substr(0, length);
    rest.remove_prefix(length + 1);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    uri.hasQuery = true;
    uri.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    uri.hasAuthority = true;
    std::size_t slash = rest.find('/', 2);
    // In "//h/p" the slash is at 3, so the authority is the 3 - 2 = 1 character "h" and "/p"
    // remains; with no slash the authority takes everything left.
    uri.authority = rest.substr(2, slash == std::string_view::npos ? slash : slash - 2);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  // Checked before decoding, so "a%3Ab" passes and yields the path "a:b", while a literal "a_b:c"
  // is refused.
  if (uri.scheme.empty() && !uri.hasAuthority) {
    std::string_view firstSegment = rest.substr(0, rest.find('/'));
    if (firstSegment.find(':') != std::string_view::npos) {
      throw Error(withQuoted(kInvalidUri, text));
    }
  }
  uri.path = percentDecode(rest);
  return uri;
}

}  // namespace tessel::pptxcheck
