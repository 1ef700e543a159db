#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tessel::update::testing {

// A system tool played by the fake program (tests/fake_tool_main.cpp) at <folder>/<name>, scripted
// through <name>.rules and recording every call in <name>.log.
class FakeTool {
 public:
  FakeTool(const std::filesystem::path& folder, std::string_view name);

  // The path to give in ToolPaths.
  const std::string& path() const { return path_; }
  // Replaces the rules: lines "<first argument or *> <action>" (see fake_tool_main.cpp).
  void script(std::string_view rules) const;
  // Every call so far, in order: {"pid", "args", "env", "streams"}.
  std::vector<base::Json> calls() const;
  // The first arguments of every call so far, in order.
  std::vector<std::string> verbs() const;
  // Whether the call with process id `pid` ended on its own (wrote its exit line).
  bool exitedOnItsOwn(int pid) const;

 private:
  std::vector<base::Json> records() const;

  std::string path_;
};

}  // namespace tessel::update::testing
