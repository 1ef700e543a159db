// A stand-in for a system tool in the update client's tests. Tools run with PATH alone, so the
// fake takes its script from files beside its own path (argv[0]):
//   <argv[0]>.rules  lines "<first argument or *> <action>"; a tool's n-th call with a given
//                    first argument takes the n-th line that matches it (the last one repeats).
//                    Actions: "exit N", "hang", "signal N", "sleep MS" (then exit 0),
//                    "exec PATH" (runs PATH with the same arguments). No matching line: exit 0.
//   <argv[0]>.log    one JSON line per call {"pid", "args", "env", "streams"}, and one
//                    {"pid", "exit"} line when it ends on its own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"

extern char** environ;

namespace {

void appendLine(const std::string& file, const tessel::base::Json& record) {
  std::string line = record.dump() + "\n";
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

int earlierCalls(const std::string& logFile, const std::string& verb) {
  std::ifstream log(logFile);
  int count = 0;
  for (std::string line; std::getline(log, line);) {
    auto record = tessel::base::Json::parse(line, nullptr, false);
    if (record.contains("args") && !record["args"].empty() && record["args"][0] == verb) ++count;
  }
  return count;
}

std::string ruleFor(const std::string& rulesFile, const std::string& verb, int call) {
  std::ifstream rules(rulesFile);
  std::vector<std::string> matching;
  for (std::string line; std::getline(rules, line);) {
    auto blank = line.find(' ');
    if (blank == std::string::npos) continue;
    std::string key = line.substr(0, blank);
    if (key == verb || key == "*") matching.push_back(line.substr(blank + 1));
  }
  if (matching.empty()) return "exit 0";
  return matching[std::min<std::size_t>(call, matching.size() - 1)];
}

std::string streamTarget(int fd) {
  char target[256] = {};
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 ? std::string("closed") : std::string(target, n);
}

int finish(const std::string& logFile, int status) {
  appendLine(logFile, {{"pid", ::getpid()}, {"exit", status}});
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
  std::string verb = args.empty() ? "" : args[0];
  std::string logFile = self + ".log";
  int call = earlierCalls(logFile, verb);
  appendLine(logFile, {{"pid", ::getpid()},
                       {"args", args},
                       {"env", env},
                       {"streams", {streamTarget(0), streamTarget(1), streamTarget(2)}}});

  std::istringstream rule(ruleFor(self + ".rules", verb, call));
  std::string action;
  std::string operand;
  rule >> action;
  std::getline(rule >> std::ws, operand);
  if (action == "hang") {
    for (;;) ::pause();
  }
  if (action == "signal") ::raise(std::stoi(operand));
  if (action == "sleep") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(operand)));
    return finish(logFile, 0);
  }
  if (action == "exec") {
    argv[0] = operand.data();
    ::execv(operand.c_str(), argv);
    return finish(logFile, 127);
  }
  return finish(logFile, action == "exit" ? std::stoi(operand) : 0);
}
