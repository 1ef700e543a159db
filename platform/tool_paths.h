#pragma once

#include <string>

namespace tessel::platform {

// Absolute paths of the outside programs the system runs. Fixed when the build is configured,
// never taken from the environment; code that runs a tool takes this by value in its
// constructor, so tests can point it at a program of their own.
struct ToolPaths {
  std::string lsof;
  std::string ps;
  std::string launchctl;
  std::string codesign;
  std::string hdiutil;
  std::string ditto;
  std::string plutil;
  std::string open;

  bool operator==(const ToolPaths&) const = default;
};

// The paths this build was configured with.
ToolPaths buildToolPaths();

}  // namespace tessel::platform
