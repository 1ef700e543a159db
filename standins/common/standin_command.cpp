#include "standins/common/standin_command.h"

#include <charconv>

namespace tessel::standins {

std::optional<FlagValues> parseFlagValues(const std::vector<std::string>& arguments, const std::set<std::string>& known) {
  FlagValues flags;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    // Words are taken in pairs, so an odd count leaves the last flag without a partner. The bounds
    // test must come first because the next one reads arguments[i + 1].
    if (i + 1 >= arguments.size() || arguments[i + 1].empty() || !known.contains(arguments[i])) return std::nullopt;
    if (!flags.emplace(arguments[i], arguments[i + 1]).second) return std::nullopt;
  }
  return flags;
}

std::optional<int> portFlag(const FlagValues& flags) {
  auto found = flags.find("--port");
  if (found == flags.end()) return 0;
  const std::string& text = found->second;
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  // "80x" leaves `end` short of the text's end and is refused. "0" is refused too, so a result of
  // 0 can only mean that the flag was absent.
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace tessel::standins
