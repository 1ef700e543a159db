/*
 * Runs a copy of one tree to another path: the argument check comes first, then the call knobs,
 * which may end the call with their own status, then the copy, whose failure gives status 1.
 */
#include <iostream>
#include <string>
#include <vector>

#include "standins/platform-tools/call_knobs.h"
#include "standins/platform-tools/tool_commands.h"
#include "standins/platform-tools/tree_copy.h"

namespace tessel::standins {

int runDitto(const std::vector<std::string>& argv) {
  if (argv.size() != 3 || argv[1].starts_with("-") || argv[2].starts_with("-")) {
    throw UsageError("use ditto SOURCE DESTINATION");
  }
  if (auto status = applyCallKnobs(callKnobs("ditto", "copy"), "ditto")) return *status;
  try {
    copyTree(argv[1], argv[2]);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "ditto: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace tessel::standins
