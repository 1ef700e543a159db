#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessel::standins::coding_agent_caller {

// What the caller was asked, from its command line:
//   coding-agent-caller --helper <path> [--helper-arg <word>]... --runtime-home <folder>
//                       status|prepare|update|trial|record|reject <profile>
struct CallerCommand {
  std::filesystem::path helper;
  // Words put before the helper's own command words (a test build's switches).
  std::vector<std::string> helperArguments;
  // The Core's state folder, where verification records go.
  std::filesystem::path runtimeHome;
  std::string verb;
  std::string profile;
  bool operator==(const CallerCommand&) const = default;
};

// The command of `arguments` (after the program name); throws std::invalid_argument with a
// usage line otherwise.
CallerCommand parseCallerCommand(const std::vector<std::string>& arguments);

// Plays the Core's side towards the helper, as the Core would:
//   status, prepare, update   run the helper's command ("update": prepare --update) and pass on
//                             its output and exit status;
//   trial                     run the candidate that status reports with its three digests and
//                             ask it "initialize": exit 0 and print {"initialized":true} when it
//                             answers, else 1;
//   record                    write the verification record of the reported candidate and print
//                             its file;
//   reject                    have the helper discard the reported candidate by its digests.
// Returns the exit status.
int runCaller(const CallerCommand& command);

}  // namespace tessel::standins::coding_agent_caller
