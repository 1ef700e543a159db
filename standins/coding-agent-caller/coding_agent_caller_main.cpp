// coding-agent-caller: plays the Core towards the coding-agent helper in tests.
#include <iostream>
#include <stdexcept>

#include "standins/coding-agent-caller/caller_command.h"

int main(int argc, char** argv) {
  using namespace tessel::standins::coding_agent_caller;
  try {
    return runCaller(parseCallerCommand(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const std::invalid_argument& error) {
    // This handler has to stay ahead of the std::exception one: std::invalid_argument derives from
    // it, so a refused command line would otherwise end with status 70 instead of 64.
    std::cerr << error.what() << "\n";
    return 64;
  } catch (const std::exception& error) {
    std::cerr << "coding-agent-caller: " << error.what() << "\n";
    return 70;
  }
}
