#pragma once

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessel::config {

// One argument of a message: a text (for %@) or a whole number (for %d and its kin).
struct FormatArgument {
  std::variant<std::string, std::int64_t> value;

  FormatArgument(std::string text) : value(std::move(text)) {}
  FormatArgument(std::string_view text) : value(std::string(text)) {}
  FormatArgument(const char* text) : value(std::string(text)) {}
  // Any integer type; values above INT64_MAX wrap, as they would through a 64-bit %lld.
  template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>)
  FormatArgument(Number number) : value(static_cast<std::int64_t>(number)) {}

  bool operator==(const FormatArgument&) const = default;
};

// The kind of argument a placeholder takes.
enum class FormatArgumentKind { text, integer };

// One placeholder of a format text: which argument (counting from 1) it takes and of what kind.
struct FormatPlaceholder {
  std::size_t argumentNumber = 0;
  FormatArgumentKind kind = FormatArgumentKind::text;

  bool operator==(const FormatPlaceholder&) const = default;
  auto operator<=>(const FormatPlaceholder&) const = default;
};

// `format` with its placeholders filled: %@ takes a text, %d %i %u (with an optional l or ll)
// a number written in plain ASCII digits whatever the process locale, %n$@ and %n$d the n-th
// argument, and %% writes "%". Placeholders without a position take the arguments in order. A
// placeholder whose argument is missing or of the other kind, and any other "%" sequence, is
// written unchanged; table text is never handed to printf.
std::string formatMessage(std::string_view format, const std::vector<FormatArgument>& arguments);

// The placeholders of `format` in the order they appear, each with the argument it takes, so
// that "%@ %@" and "%2$@ %1$@" have the same placeholders.
std::vector<FormatPlaceholder> formatPlaceholders(std::string_view format);

}  // namespace tessel::config
