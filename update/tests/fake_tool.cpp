/*
 * Controls a scripted tool through files beside a symbolic link to one shared program: rules go
 * into one file, and the JSON lines of the other are read afresh for each query.
 */
#include <fstream>

#include "base/testing/file_checks.h"
#include "update/tests/fake_tool.h"

namespace tessel::update::testing {

FakeTool::FakeTool(const std::filesystem::path& folder, std::string_view name)
    : path_((folder / name).string()) {
  std::filesystem::create_symlink(TESSEL_UPDATE_FAKE_TOOL_PATH, path_);
}

void FakeTool::script(std::string_view rules) const {
  tessel::testing::writeFile(path_ + ".rules", rules);
}

std::vector<base::Json> FakeTool::records() const {
  std::vector<base::Json> records;
  // Without a log file the first getline fails, so a tool that was never run gives an empty list.
  std::ifstream log(path_ + ".log");
  for (std::string line; std::getline(log, line);) records.push_back(base::Json::parse(line));
  return records;
}

std::vector<base::Json> FakeTool::calls() const {
  std::vector<base::Json> calls;
  for (auto& record : records()) {
    // Lines without args, such as exit lines, are not calls.
    if (record.contains("args")) calls.push_back(record);
  }
  return calls;
}

std::vector<std::string> FakeTool::verbs() const {
  std::vector<std::string> verbs;
  for (auto& call : calls()) verbs.push_back(call["args"].empty() ? "" : call["args"][0]);
  return verbs;
}

bool FakeTool::exitedOnItsOwn(int pid) const {
  for (auto& record : records()) {
    if (record.contains("exit") && record["pid"] == pid) return true;
  }
  return false;
}

}  // namespace tessel::update::testing
