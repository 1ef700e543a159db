/*
 * Checks parseCallerCommand with one complete command line, compared as a whole CallerCommand, and
 * with a table of command lines that must throw std::invalid_argument.
 */
#include "standins/coding-agent-caller/caller_command.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessel::standins::coding_agent_caller {
namespace {

TEST(CallerCommandTest, ParsesTheHelperItsWordsAndTheVerb) {
  EXPECT_EQ(parseCallerCommand({"--helper", "/b/H", "--helper-arg", "--test-home", "--helper-arg", "/h",
                                "--runtime-home", "/h/.tessel-test", "trial", "codex"}),
            (CallerCommand{"/b/H", {"--test-home", "/h"}, "/h/.tessel-test", "trial", "codex"}));
  // From the top: no words at all, a verb without the word after it, a verb that is not accepted,
  // no --helper, no --runtime-home, an unknown flag, and a flag without its value.
  const std::vector<std::vector<std::string>> refused = {
      {},
      {"--helper", "/b/H", "--runtime-home", "/r", "trial"},
      {"--helper", "/b/H", "--runtime-home", "/r", "install", "codex"},
      {"--runtime-home", "/r", "status", "codex"},
      {"--helper", "/b/H", "status", "codex"},
      {"--helper", "/b/H", "--runtime-home", "/r", "--other", "status", "codex"},
      {"--helper"},
  };
  for (const auto& arguments : refused) {
    EXPECT_THROW(parseCallerCommand(arguments), std::invalid_argument) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace tessel::standins::coding_agent_caller
