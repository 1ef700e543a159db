// platform-tools: the stand-ins for macOS's codesign, hdiutil, ditto, plutil and open, one
// program whose name (argv[0]'s last component, or its first argument when called as
// platform-tools) picks the tool.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "standins/common/standin_state.h"
#include "standins/platform-tools/tool_commands.h"

namespace {

using tessel::standins::UsageError;

int runTool(const std::string& tool, const std::vector<std::string>& argv) {
  // open records its call itself, once it knows the pid it started.
  if (tool != "open") tessel::standins::recordCall(tool, argv);
  if (tool == "codesign") return tessel::standins::runCodesign(argv);
  if (tool == "hdiutil") return tessel::standins::runHdiutil(argv);
  if (tool == "ditto") return tessel::standins::runDitto(argv);
  if (tool == "plutil") return tessel::standins::runPlutil(argv);
  if (tool == "open") return tessel::standins::runOpen(argv);
  throw UsageError("unknown tool " + tool + " (codesign, hdiutil, ditto, plutil or open)");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  std::string tool = arguments.empty() ? "" : std::filesystem::path(arguments[0]).filename();
  if (tool == "platform-tools" && arguments.size() > 1) {
    arguments.erase(arguments.begin());
    tool = arguments[0];
  }
  try {
    return runTool(tool, arguments);
  } catch (const UsageError& error) {
    std::cerr << (tool.empty() ? "platform-tools" : tool) << ": " << error.what() << std::endl;
    return tessel::standins::kUsageStatus;
  } catch (const std::exception& error) {
    std::cerr << tool << ": " << error.what() << std::endl;
    return 1;
  }
}
