/*
 * Splits the helper's words into test switches and a command. takeTestSwitches removes leading
 * switch pairs from the caller's own vector, so it has to run before parseHelperCommand, which
 * goes by word count and position. Both turn a mismatch into the same invalid_input failure.
 */
#include "coding-agent-helper/helper_command_line.h"

#include "coding-agent-helper/failure.h"

namespace tessel::coding_agent_helper {
namespace {

using coding_agents::TesselCodingAgentError;

[[noreturn]] void refuse() { fail(TesselCodingAgentError::invalidInput); }

std::optional<HelperCommand::Verb> verbOf(const std::string& word) {
  if (word == "status") return HelperCommand::Verb::status;
  if (word == "prepare") return HelperCommand::Verb::prepare;
  if (word == "run") return HelperCommand::Verb::run;
  return std::nullopt;
}

}  // namespace

HelperCommand parseHelperCommand(const std::vector<std::string>& words) {
  if (words.size() != 2 && words.size() != 3) refuse();
  std::optional<HelperCommand::Verb> verb = verbOf(words[0]);
  if (!verb) refuse();
  bool update = words.size() == 3;
  // words[2] is read only when a third word exists, since `update` is tested first.
  if (update && (*verb != HelperCommand::Verb::prepare || words[2] != "--update")) refuse();
  if (words[1] != "codex" && words[1] != "claude") refuse();
  return {*verb, words[1], update};
}

HelperTestSwitches takeTestSwitches(std::vector<std::string>& words) {
  HelperTestSwitches switches;
  std::size_t next = 0;
  while (next < words.size()) {
    const std::string& word = words[next];
    if (word != "--test-home" && word != "--test-registry") break;
    if (next + 1 >= words.size()) refuse();
    const std::string& value = words[next + 1];
    if (word == "--test-home") {
      if (switches.home || !value.starts_with("/")) refuse();
      switches.home = value;
    } else {
      if (switches.registry) refuse();
      switches.registry = parseRegistryOrigin(value);
      if (!switches.registry) refuse();
    }
    next += 2;
  }
  // Erased after the loop because `word` and `value` refer into the vector: {"--test-home", "/t",
  // "status", "codex"} leaves `next` at 2 and keeps the last two words.
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(next));
  return switches;
}

}  // namespace tessel::coding_agent_helper
