/*
 * Walks the arguments once from the left, splitting each flag into a name and an optional value,
 * and hands over whatever follows the flags unchanged.
 */
#include "pptxcheck/check_flags.h"

#include <string_view>

#include "pptxcheck/error.h"
#include "pptxcheck/filled.h"
#include "pptxcheck/tool_messages.h"

namespace tessel::pptxcheck {
namespace {

constexpr std::string_view kOutputDirFlag = "output-dir";
constexpr std::string_view kPagesFlag = "pages";

// The else branch takes every other name as pages, so the caller must have turned away unknown
// names first.
void setFlag(CheckFlags& flags, std::string_view name, std::string value) {
  if (name == kOutputDirFlag) {
    flags.outputDir = std::move(value);
  } else {
    flags.pages = std::move(value);
    flags.pagesGiven = true;
  }
}

}  // namespace

CheckFlags parseCheckFlags(const std::vector<std::string>& arguments) {
  CheckFlags flags;
  std::size_t next = 0;
  while (next < arguments.size()) {
    std::string_view argument = arguments[next];
    if (argument.size() < 2 || argument[0] != '-') break;
    std::size_t dashes = argument[1] == '-' ? 2 : 1;
    // Has to come before the syntax check, which would reject "--" for its empty name.
    if (argument == "--") {
      ++next;
      break;
    }
    std::string_view name = argument.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') throw Error(filled(kFlagBadSyntax, argument));
    ++next;
    std::optional<std::string> value;
    // Splits at the first "=": "--pages=1,3" gives "pages" and "1,3", and "--pages=" gives an
    // empty value that still counts as given.
    if (auto equals = name.find('='); equals != std::string_view::npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    if (name != kOutputDirFlag && name != kPagesFlag) {
      // The value is already cut off, so "--help=x" is a help request too.
      if (name == "h" || name == "help") throw Error(kHelpRequested);
      throw Error(filled(kFlagUndefined, name));
    }
    if (!value) {
      if (next == arguments.size()) throw Error(filled(kFlagNeedsValue, name));
      value = arguments[next++];
    }
    setFlag(flags, name, std::move(*value));
  }
  flags.rest.assign(arguments.begin() + static_cast<std::ptrdiff_t>(next), arguments.end());
  return flags;
}

}  // namespace tessel::pptxcheck
