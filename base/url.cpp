/*
 * Splits a URI reference into parts by the RFC 3986 grammar and puts parts together into text
 * again. parseUrl cuts off scheme, fragment, query and authority in that order, checks them as it
 * goes and takes the remainder as path; one bad part fails the whole text. Parts are stored as
 * written, with percent-escapes left undecoded. Url::rendered and composeUrl both build a text and
 * hand it to parseUrl, so the grammar is enforced in one place.
 */
#include "base/url.h"

#include <algorithm>
#include <stdexcept>

#include "base/text.h"

namespace tessel::base {

namespace {

// The character tests compare ASCII ranges, so they do not depend on the locale and refuse bytes
// above 0x7F whether char is signed or not.
bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool isUnreserved(char c) {
  return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
  switch (c) {
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
      return true;
    default:
      return false;
  }
}

bool isPathChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// True when every character is allowed by `allowed` or starts a well-formed percent-escape.
bool isEscapedText(std::string_view text, bool (*allowed)(char)) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Both digits must lie inside the text: in "%4" i is 0 and the size is 2, so 0 + 2 >= 2
      // refuses it before index 2 is read.
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!allowed(text[i])) {
      return false;
    }
  }
  return true;
}

bool isScheme(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return false;
  for (char c : text) {
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Empty text passes, which is what allows an empty port as in "h:/". isIpv4Address therefore
// checks for an empty octet itself.
bool isDigits(std::string_view text) {
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, without leading zeros.
bool isIpv4Address(std::string_view text) {
  int octets = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view octet = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (octet.empty() || octet.size() > 3 || !isDigits(octet)) return false;
    if (octet.size() > 1 && octet[0] == '0') return false;
    // With three digits on both sides, text order equals numeric order, so "256" is refused
    // without a conversion.
    if (octet.size() == 3 && octet > "255") return false;
    ++octets;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return octets == 4;
}

// Counts the 16-bit groups of a ':'-separated list of h16, where the last item may be an IPv4
// address worth two groups when `ipv4AllowedLast`. None when the list is malformed.
std::optional<int> countIpv6Groups(std::string_view text, bool ipv4AllowedLast) {
  // An elision at either end leaves an empty side, which counts as zero groups: "1::" has one
  // group before it and none after.
  if (text.empty()) return 0;
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    bool last = colon == std::string_view::npos;
    std::string_view item = text.substr(start, last ? colon : colon - start);
    if (last && ipv4AllowedLast && item.find('.') != std::string_view::npos) {
      if (!isIpv4Address(item)) return std::nullopt;
      return groups + 2;
    }
    // An empty item comes from a stray colon, as in ":1", and is refused along with groups of more
    // than four digits.
    if (item.empty() || item.size() > 4) return std::nullopt;
    for (char c : item) {
      if (!isHexDigit(c)) return std::nullopt;
    }
    ++groups;
    if (last) return groups;
    start = colon + 1;
  }
}

bool isIpv6Address(std::string_view text) {
  std::size_t elision = text.find("::");
  if (elision == std::string_view::npos) {
    // An empty optional does not equal 8, so a malformed list is refused by the same comparison.
    return countIpv6Groups(text, true) == 8;
  }
  std::string_view tail = text.substr(elision + 2);
  if (tail.find("::") != std::string_view::npos) return false;
  // An IPv4 tail may stand only at the very end of the address, so it is not allowed before the
  // elision.
  auto head = countIpv6Groups(text.substr(0, elision), false);
  auto rest = countIpv6Groups(tail, true);
  // The elision stands for at least one group, which leaves at most seven written ones. "::1" has
  // 0 + 1; an IPv4 tail adds two.
  return head && rest && *head + *rest <= 7;
}

bool isIpFutureChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }

// "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool isIpFuture(std::string_view text) {
  if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) return false;
  std::size_t dot = text.find('.');
  // A dot at index 2 or later leaves room for a hex digit after the 'v', and something must follow
  // it; "v1.a" is the shortest form.
  if (dot == std::string_view::npos || dot < 2 || dot + 1 == text.size()) return false;
  for (std::size_t i = 1; i < dot; ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  for (std::size_t i = dot + 1; i < text.size(); ++i) {
    if (!isIpFutureChar(text[i])) return false;
  }
  return true;
}

bool isRegNameChar(char c) { return isUnreserved(c) || isSubDelim(c); }
bool isUserinfoChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; }
bool isPathOrSlash(char c) { return isPathChar(c) || c == '/'; }
bool isQueryOrFragmentChar(char c) { return isPathChar(c) || c == '/' || c == '?'; }

// Fills userinfo, host and port of `url` from its authority text.
bool parseAuthority(std::string_view authority, Url& url) {
  // The userinfo goes first because it may hold ':', which would otherwise end the host. A second
  // '@' stays in the host, where no predicate admits it.
  std::size_t at = authority.find('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!isEscapedText(userinfo, isUserinfoChar)) return false;
    url.userinfo = std::string(userinfo);
    authority.remove_prefix(at + 1);
  }
  std::size_t hostEnd;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The checks see the text between the brackets, while the host stored below keeps them.
    std::string_view literal = authority.substr(1, close - 1);
    if (!isIpv6Address(literal) && !isIpFuture(literal)) return false;
    hostEnd = close + 1;
    if (hostEnd < authority.size() && authority[hostEnd] != ':') return false;
  } else {
    // std::min turns npos into the size when there is no port.
    hostEnd = std::min(authority.find(':'), authority.size());
    if (!isEscapedText(authority.substr(0, hostEnd), isRegNameChar)) return false;
  }
  url.host = std::string(authority.substr(0, hostEnd));
  // Either branch leaves hostEnd at the end of the text or on a ':', so the port starts one
  // further on. Fields may already be filled when false is returned; parseUrl then discards the
  // Url.
  if (hostEnd < authority.size()) {
    std::string_view port = authority.substr(hostEnd + 1);
    if (!isDigits(port)) return false;
    url.port = std::string(port);
  }
  return true;
}

// Percent-encodes every byte that `allowed` refuses, with upper-case hex digits.
std::string percentEncoded(std::string_view text, bool (*allowed)(char)) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // The predicates passed in refuse '%', so text must arrive unescaped: "%20" would become
    // "%2520".
    if (allowed(c)) {
      out.push_back(c);
    } else {
      // Without the unsigned type a byte above 0x7F could give a negative index. C3 yields the
      // digits 'C' and '3'.
      auto byte = static_cast<unsigned char>(c);
      out += {'%', kDigits[byte >> 4], kDigits[byte & 0x0F]};
    }
  }
  return out;
}

// Query item names and values keep the characters that do not separate or re-encode items.
bool isQueryItemChar(char c) {
  // A raw '&' or '=' would split an item, and form decoding reads '+' as a space.
  return isQueryOrFragmentChar(c) && c != '&' && c != '=' && c != '+';
}

}  // namespace

std::string Url::origin() const {
  if (!scheme || !authority) return {};
  std::string result = asciiLowercased(*scheme) + "://" + asciiLowercased(host);
  // A default port is not removed: ":80" stays in an http origin.
  if (port && !port->empty()) result += ":" + *port;
  return result;
}

std::optional<std::string> Url::rendered() const {
  std::string result;
  if (scheme) result += *scheme + ":";
  bool needsBrackets = !host.starts_with('[') && host.find(':') != std::string::npos;
  std::string writtenHost = needsBrackets ? "[" + host + "]" : host;
  // The authority field counts only by its presence; what gets written comes from userinfo, host
  // and port, so changes to those show even if authority holds an older spelling.
  bool hasAuthority = authority || userinfo || !host.empty() || port;
  if (hasAuthority) {
    result += "//";
    if (userinfo) result += *userinfo + "@";
    result += writtenHost;
    if (port) result += ":" + *port;
  }
  result += path;
  if (query) result += "?" + *query;
  if (fragment) result += "#" + *fragment;

  // Reading the text back is the test that it spells these components and nothing else.
  auto reparsed = parseUrl(result);
  // The host is compared in its bracketed form, because that is how the parser stores it. The
  // authority is compared by presence, since its text may be unset or outdated.
  if (!reparsed || reparsed->scheme != scheme || reparsed->authority.has_value() != hasAuthority ||
      reparsed->userinfo != userinfo || reparsed->host != writtenHost || reparsed->port != port ||
      reparsed->path != path || reparsed->query != query || reparsed->fragment != fragment) {
    return std::nullopt;
  }
  return result;
}

std::optional<Url> parseUrl(std::string_view text) {
  Url url;
  url.text = std::string(text);
  std::string_view rest = text;

  // A ':' before any '/', '?' or '#' ends a scheme; a relative path may not hold one there.
  std::size_t delimiter = rest.find_first_of(":/?#");
  if (delimiter != std::string_view::npos && rest[delimiter] == ':') {
    std::string_view scheme = rest.substr(0, delimiter);
    // An empty or misspelled scheme fails the parse instead of falling back to a path. In "/a:b"
    // the slash comes first, so this branch is skipped and the colon stays in the path.
    if (!isScheme(scheme)) return std::nullopt;
    url.scheme = std::string(scheme);
    rest.remove_prefix(delimiter + 1);
  }

  // The fragment must be removed before the query is sought, because it may hold '?': "/a#e?g" has
  // no query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view fragment = rest.substr(hash + 1);
    if (!isEscapedText(fragment, isQueryOrFragmentChar)) return std::nullopt;
    url.fragment = std::string(fragment);
    rest = rest.substr(0, hash);
  }
  if (std::size_t question = rest.find('?'); question != std::string_view::npos) {
    std::string_view query = rest.substr(question + 1);
    if (!isEscapedText(query, isQueryOrFragmentChar)) return std::nullopt;
    url.query = std::string(query);
    rest = rest.substr(0, question);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    // Query and fragment are already gone, so the authority runs to the first slash or the end.
    // What remains for the path is empty or starts with '/'.
    std::size_t pathStart = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    url.authority = std::string(authority);
    if (!parseAuthority(authority, url)) return std::nullopt;
    rest.remove_prefix(pathStart);
  }
  if (!isEscapedText(rest, isPathOrSlash)) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

// The path, items and fragment are taken raw and encoded here, while the origin is copied as it
// is. Encoded parts hold just characters the parser admits, so a failed parse is reported against
// the origin.
Url composeUrl(std::string_view origin, std::string_view pathComponent,
               std::vector<std::pair<std::string, std::string>> queryItems,
               std::optional<std::string> fragment) {
  std::string text(origin);
  // Adds the separating slash if the origin lacks one. A pathComponent with its own leading slash
  // would produce two.
  if (!text.ends_with('/')) text += '/';
  text += percentEncoded(pathComponent, isPathOrSlash);
  for (std::size_t i = 0; i < queryItems.size(); ++i) {
    text += i == 0 ? '?' : '&';
    text += percentEncoded(queryItems[i].first, isQueryItemChar);
    text += '=';
    text += percentEncoded(queryItems[i].second, isQueryItemChar);
  }
  if (fragment) {
    text += '#';
    text += percentEncoded(*fragment, isQueryOrFragmentChar);
  }
  auto url = parseUrl(text);
  if (!url) throw std::invalid_argument("not a URL origin: " + std::string(origin));
  return *std::move(url);
}

}  // namespace tessel::base
