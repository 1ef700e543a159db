/*
 * Builds the environment for an adapter from an empty map rather than by filtering the helper's
 * own, so a variable reaches the adapter only when a name list or a mapped key asks for it.
 */
#include "coding-agent-helper/adapter_environment.h"

#include <array>
#include <string_view>


namespace tessel::coding_agent_helper {
namespace {

constexpr std::array<std::string_view, 6> kPassThroughNames = {
    "LANG", "TMPDIR", "CODEX_API_KEY", "OPENAI_API_KEY", "ANTHROPIC_API_KEY",
    "CLAUDE_CODE_OAUTH_TOKEN"};

// Names of the Core and of this system stay inside it, whatever a profile maps.
bool isReserved(std::string_view name) {
  return name.starts_with("KESTREL_") || name.starts_with("TESSEL_");
}

// The reserved check sits here so that the fixed names and a profile's mapped keys both pass
// through it. A name absent from `own` adds no entry, rather than an empty value.
void copyFrom(const EnvironmentMap& own, std::string_view name, EnvironmentMap& into) {
  if (isReserved(name)) return;
  auto found = own.find(std::string(name));
  if (found != own.end()) into[found->first] = found->second;
}

}  // namespace

std::string fixedSearchPath(const std::filesystem::path& home) {
  return home.string() + "/.local/bin:" + home.string() +
         "/.local/share/mise/shims:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin";
}

EnvironmentMap adapterEnvironment(const std::filesystem::path& home,
                                  const std::vector<std::string>& mappedKeys,
                                  const EnvironmentMap& own) {
  EnvironmentMap result{{"HOME", home.string()}, {"PATH", fixedSearchPath(home)}};
  for (std::string_view name : kPassThroughNames) copyFrom(own, name, result);
  // Mapped keys are copied last and overwrite, so a mapped "PATH" replaces the fixed search path
  // when `own` has one.
  for (const std::string& name : mappedKeys) copyFrom(own, name, result);
  return result;
}


}  // namespace tessel::coding_agent_helper
