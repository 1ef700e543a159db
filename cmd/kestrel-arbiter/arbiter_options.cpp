/*
 * Reads the argument words from left to right into an ArbiterOptions and stops at the first word
 * that is not an option. The parser matches option names itself and uses kOptions only for the
 * printed list, so a new option must be added in both places. Every rejection goes through
 * complain, which throws, so a caller never receives a half-filled result.
 */
#include "cmd/kestrel-arbiter/arbiter_options.h"

#include <optional>
#include <string_view>

#include "base/error.h"
#include "cmd/kestrel-arbiter/messages.h"
#include "internal/updateengine/message_format.h"

namespace tessel::arbitercmd {

namespace {

using updateengine::fillIn;

struct OptionText {
  const char* name;
  // The value's kind in the list; empty for the flag.
  const char* valueKind;
  const char* help;
};

// In the order of the list: by name.
constexpr OptionText kOptions[] = {
    {"recover-if-unlocked", "", "recover only when no live arbiter owns the transaction lock"},
    {"root", "string", "Kestrel install root"},
    {"transaction-id", "string", "update transaction id"},
};

// Never returning is what lets the parser dereference `flag` and `target` right after a failed
// check.
[[noreturn]] void complain(std::ostream& complaints, const std::string& text) {
  complaints << text << '\n' << optionList();
  throw base::Error(text);
}

// Only these exact spellings count: "yes", "tRUE" or an empty text gives nullopt, which stays
// distinct from a parsed false.
std::optional<bool> parseBoolean(std::string_view text) {
  for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == yes) return true;
  }
  for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == no) return false;
  }
  return std::nullopt;
}

}  // namespace

std::string optionList() {
  std::string list = "Usage of kestrel-arbiter:\n";
  for (const OptionText& option : kOptions) {
    list += std::string("  -") + option.name;
    if (*option.valueKind) list += std::string(" ") + option.valueKind;
    list += std::string("\n    \t") + option.help + "\n";
  }
  return list;
}

ArbiterOptions parseArbiterOptions(const std::vector<std::string>& arguments, std::ostream& complaints) {
  ArbiterOptions options;
  std::size_t next = 0;
  while (next < arguments.size()) {
    const std::string& argument = arguments[next];
    // An empty word or a lone "-" ends the options too, and stays in `remaining` because `next`
    // has not moved yet.
    if (argument.size() < 2 || argument[0] != '-') break;
    ++next;
    if (argument == "--") break;
    std::string_view name = std::string_view(argument).substr(argument[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      complain(complaints, fillIn(kBadOptionSyntax, {argument}));
    }
    std::optional<std::string> value;
    // Splits at the first "=", so "--root=a=b" gives "a=b", and "--root=" gives an empty value
    // without taking the next word.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    if (name == "recover-if-unlocked") {
      // A bare flag means true and never takes the next word: in "--recover-if-unlocked false",
      // "false" becomes the first remaining argument.
      std::optional<bool> flag = value ? parseBoolean(*value) : true;
      if (!flag) complain(complaints, fillIn(kInvalidBoolean, {base::quoted(*value), std::string(name)}));
      options.recoverIfUnlocked = *flag;
      continue;
    }
    std::string* target = name == "root"             ? &options.root
                          : name == "transaction-id" ? &options.transactionID
                                                     : nullptr;
    if (target == nullptr) {
      if (name == "h" || name == "help") complain(complaints, kHelpRequested);
      complain(complaints, fillIn(kUndefinedOption, {std::string(name)}));
    }
    if (!value) {
      // `next` is already past the option, so the following word is taken as the value even if it
      // starts with a dash.
      if (next == arguments.size()) complain(complaints, fillIn(kOptionNeedsArgument, {std::string(name)}));
      value = arguments[next++];
    }
    *target = *value;
  }
  options.remaining.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return options;
}

}  // namespace tessel::arbitercmd
