/*
 * Fills message texts and lists their placeholders without calling printf. Both public functions
 * run the same scan, which cuts a text into literal runs and directives, so they agree on what
 * counts as a placeholder. They also number placeholders alike: those without a position share one
 * running counter, which positioned ones leave untouched.
 */
#include "config/format.h"

#include <charconv>
#include <optional>

namespace tessel::config {
namespace {

// What one "%" at the start of `rest` introduces.
struct Directive {
  enum class Type { percentSign, placeholder, unknown } type = Type::unknown;
  // One character by default, so an unknown directive covers just its "%" and the scan goes on
  // right behind it.
  std::size_t length = 1;
  std::optional<std::size_t> position;
  FormatArgumentKind kind = FormatArgumentKind::text;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// `rest` must begin with "%". Each early return before the end leaves the type unknown. For
// "%2$lld" the digits end at index 2, the position is 2, the two l's move i from 3 to 5, and "d"
// there gives length 6.
Directive readDirective(std::string_view rest) {
  Directive directive;
  std::size_t i = 1;
  if (i < rest.size() && rest[i] == '%') {
    directive.type = Directive::Type::percentSign;
    directive.length = 2;
    return directive;
  }
  std::size_t digitsEnd = i;
  while (digitsEnd < rest.size() && isDigit(rest[digitsEnd])) ++digitsEnd;
  // Digits count only when "$" follows. In "%5d" i stays on the 5, which is no conversion, so the
  // directive is unknown.
  if (digitsEnd > i && digitsEnd < rest.size() && rest[digitsEnd] == '$') {
    std::size_t position = 0;
    auto [end, error] = std::from_chars(rest.data() + i, rest.data() + digitsEnd, position);
    // Positions count from 1, so "%0$@" is unknown, as is a number too large for size_t.
    if (error != std::errc() || position == 0) return directive;
    directive.position = position;
    i = digitsEnd + 1;
  }
  std::size_t lengthModifier = 0;
  while (lengthModifier < 2 && i < rest.size() && rest[i] == 'l') {
    ++lengthModifier;
    ++i;
  }
  if (i >= rest.size()) return directive;
  char conversion = rest[i];
  if (conversion == '@' && lengthModifier == 0) {
    directive.kind = FormatArgumentKind::text;
  } else if (conversion == 'd' || conversion == 'i' || conversion == 'u') {
    directive.kind = FormatArgumentKind::integer;
  } else {
    return directive;
  }
  directive.type = Directive::Type::placeholder;
  directive.length = i + 1;
  return directive;
}

std::string decimal(std::int64_t number) {
  // The longest value, INT64_MIN, takes 20 characters, so to_chars cannot run out of room.
  char buffer[24];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  return std::string(buffer, end);
}

// The text of `argument` for a placeholder of `kind`; none when the kinds differ.
std::optional<std::string> render(const FormatArgument& argument, FormatArgumentKind kind) {
  if (kind == FormatArgumentKind::text) {
    if (auto text = std::get_if<std::string>(&argument.value)) return *text;
    return std::nullopt;
  }
  if (auto number = std::get_if<std::int64_t>(&argument.value)) return decimal(*number);
  return std::nullopt;
}

// Walks `format`, handing literal runs and directives to the callbacks in order.
template <typename OnLiteral, typename OnDirective>
void scan(std::string_view format, OnLiteral onLiteral, OnDirective onDirective) {
  std::size_t start = 0;
  while (start < format.size()) {
    std::size_t percent = format.find('%', start);
    if (percent == std::string_view::npos) {
      onLiteral(format.substr(start));
      return;
    }
    onLiteral(format.substr(start, percent - start));
    Directive directive = readDirective(format.substr(percent));
    onDirective(directive, format.substr(percent, directive.length));
    // The length is at least 1, so the loop moves forward even after a lone "%".
    start = percent + directive.length;
  }
}

}  // namespace

std::string formatMessage(std::string_view format, const std::vector<FormatArgument>& arguments) {
  std::string result;
  std::size_t nextArgument = 0;
  scan(
      format, [&](std::string_view literal) { result += literal; },
      [&](const Directive& directive, std::string_view spelling) {
        if (directive.type == Directive::Type::percentSign) {
          result += '%';
          return;
        }
        if (directive.type == Directive::Type::unknown) {
          result += spelling;
          return;
        }
        // Only a placeholder without a position advances the counter: "%2$@ %@" with "a" and "b"
        // gives "b a". It advances even when the argument turns out missing or of the wrong kind.
        std::size_t index = directive.position ? *directive.position - 1 : nextArgument++;
        std::optional<std::string> text;
        if (index < arguments.size()) text = render(arguments[index], directive.kind);
        // Argument text goes straight into the result and is not scanned again, so a "%" inside it
        // stays as it is.
        result += text ? *text : std::string(spelling);
      });
  return result;
}

std::vector<FormatPlaceholder> formatPlaceholders(std::string_view format) {
  std::vector<FormatPlaceholder> placeholders;
  std::size_t nextArgument = 0;
  scan(
      format, [](std::string_view) {},
      [&](const Directive& directive, std::string_view) {
        if (directive.type != Directive::Type::placeholder) return;
        std::size_t number = directive.position ? *directive.position : ++nextArgument;
        placeholders.push_back({number, directive.kind});
      });
  return placeholders;
}

}  // namespace tessel::config
