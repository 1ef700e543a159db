/*
 * Checks that the lsof and ps paths set at build time are absolute, can be executed on the machine
 * running the test, and end in the expected tool names.
 */
#include "platform/tool_paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace tessel::platform {
namespace {

TEST(ToolPathsTest, BuildPathsNameAbsoluteExecutablesOnThisMachine) {
  ToolPaths paths = buildToolPaths();
  for (const std::string& tool : {paths.lsof, paths.ps}) {
    EXPECT_TRUE(std::filesystem::path(tool).is_absolute()) << tool;
    EXPECT_EQ(::access(tool.c_str(), X_OK), 0) << tool << " is not an executable here";
  }
  EXPECT_EQ(std::filesystem::path(paths.lsof).filename(), "lsof");
  EXPECT_EQ(std::filesystem::path(paths.ps).filename(), "ps");
}

}  // namespace
}  // namespace tessel::platform
