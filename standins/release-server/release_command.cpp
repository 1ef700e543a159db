#include "standins/release-server/release_command.h"

#include <charconv>
#include <set>

namespace tessel::standins::release {
namespace {

std::optional<int> parsePort(const std::string& text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace

std::optional<ReleaseOptions> parseReleaseCommand(const std::vector<std::string>& arguments) {
  ReleaseOptions options;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string& flag = arguments[i];
    if (i + 1 >= arguments.size() || !seen.insert(flag).second) return std::nullopt;
    const std::string& value = arguments[i + 1];
    if (value.empty()) return std::nullopt;
    if (flag == "--certificate") {
      options.certificate = value;
    } else if (flag == "--key") {
      options.key = value;
    } else if (flag == "--root") {
      options.root = value;
    } else if (flag == "--port") {
      auto port = parsePort(value);
      if (!port) return std::nullopt;
      options.port = *port;
    } else {
      return std::nullopt;
    }
  }
  if (options.certificate.empty() || options.key.empty() || options.root.empty()) return std::nullopt;
  return options;
}

}  // namespace tessel::standins::release
