/*
 * Builds the tool's environment by dropping the caller's entries for two guard names and appending
 * its own, so each guard name occurs once in the result.
 */
#include "pptxcheck/guarded_env.h"

#include <string_view>

extern char** environ;

namespace tessel::pptxcheck {
namespace {

constexpr std::string_view kGuardVariables[] = {"QUIRECLI_NO_AUTO_INSTALL", "QUIRECLI_SKIP_UPDATE"};

// Without a "=" find gives npos, and substr returns the whole entry as the name.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> guardedEnv(const std::vector<std::string>& environment) {
  std::vector<std::string> guarded;
  for (const std::string& entry : environment) {
    std::string_view name = nameOf(entry);
    if (name != kGuardVariables[0] && name != kGuardVariables[1]) guarded.push_back(entry);
  }
  for (std::string_view name : kGuardVariables) guarded.push_back(std::string(name) + "=1");
  return guarded;
}

std::vector<std::string> ownEnvironment() {
  std::vector<std::string> entries;
  // A null pointer ends environ and stops the loop.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace tessel::pptxcheck
