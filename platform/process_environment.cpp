/*
 * Copies the process's environment block into a map.
 */
#include "platform/process_environment.h"

#include <string_view>

extern char** environ;

namespace tessel::platform {

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // Only the first "=" splits, so "A=b=c" gives "A" the value "b=c"; for a repeated name,
    // emplace keeps the first.
    values.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return values;
}

}  // namespace tessel::platform
