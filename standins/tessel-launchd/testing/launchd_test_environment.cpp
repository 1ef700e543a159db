/*
 * Gives a test its own HOME, drives the launchctl tool in it and checks that no process outlives
 * the test. The output of launchctl, the daemon's pid file and a scan of /proc all feed notePid,
 * which stores each pid with its start time in seen_. tearDown shuts the daemon down, kills what
 * seen_ still matches and waits for it to go. HOME belongs to the whole test process, so it must
 * stay redirected until tearDown is over.
 */
#include "standins/tessel-launchd/testing/launchd_test_environment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/tool_paths.h"

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Reads to the end of the stream and not by file size, because /proc files such as stat report a
// size of zero.
std::optional<std::string> readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<long long> parseNumber(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be a number: "42\n" gives 42, while "42 kB", "self" and an empty
  // text give none.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct ProcessStatus {
  char state = '?';
  unsigned long long startTime = 0;
};

// State and start time from /proc/<pid>/stat; the command name may hold spaces and parentheses,
// so the fields are counted from the last ')'.
std::optional<ProcessStatus> processStatus(pid_t pid) {
  auto text = readText("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcessStatus status;
  std::string skipped;
  fields >> status.state;
  // Fields 4 to 21 come between the state (3) and the start time (22).
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  fields >> status.startTime;
  return status;
}

// Every "pid = N" line of print and every bare number line of x-shutdown.
std::vector<pid_t> pidsIn(const std::string& output) {
  std::vector<pid_t> pids;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::string_view text(line);
    while (!text.empty() && (text.front() == '\t' || text.front() == ' ')) text.remove_prefix(1);
    // "\tpid = 57" and a bare "57" both give 57; "state = running" fails to parse and is left out.
    if (text.starts_with("pid = ")) text.remove_prefix(6);
    if (auto value = parseNumber(text); value && *value > 0)
      pids.push_back(static_cast<pid_t>(*value));
  }
  return pids;
}

std::optional<std::string> printValue(const std::string& output, std::string_view key) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::string_view text(line);
    while (!text.empty() && text.front() == '\t') text.remove_prefix(1);
    if (text.starts_with(key)) return std::string(text.substr(key.size()));
  }
  return std::nullopt;
}

}  // namespace

LaunchdTestEnvironment::LaunchdTestEnvironment(const std::string& homeName)
    : homePath_(homeName.empty() ? home_.path() : home_.path() / homeName),
      log_(std::make_shared<platform::CapturingSystemLog>()) {
  fs::create_directories(homePath_);
  // Copied before setenv replaces it. An unset HOME leaves previousHome_ without a value, and the
  // destructor then unsets it again.
  if (const char* current = ::getenv("HOME")) previousHome_ = current;
  ::setenv("HOME", homePath_.c_str(), 1);
}

LaunchdTestEnvironment::~LaunchdTestEnvironment() {
  // Comes before HOME is restored, because the launchctl run in it must still find this test's
  // daemon.
  tearDown();
  if (previousHome_) {
    ::setenv("HOME", previousHome_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

fs::path LaunchdTestEnvironment::standinStateFolder() const { return home() / ".tessel-standins"; }

platform::LaunchdStateFolder LaunchdTestEnvironment::launchdState() const {
  return platform::LaunchdStateFolder::forHome(home());
}

std::string LaunchdTestEnvironment::target(const std::string& label) const {
  return "gui/" + std::to_string(::getuid()) + "/" + label;
}

platform::ProcessExecution LaunchdTestEnvironment::launchctl(
    const std::vector<std::string>& arguments) {
  auto result =
      platform::LiveProcessRunner().run(platform::buildToolPaths().launchctl, arguments, {}, 30.0);
  for (pid_t pid : pidsIn(result.output)) notePid(pid);
  return result;
}

std::optional<std::string> LaunchdTestEnvironment::printedState(const std::string& label) {
  auto result = launchctl({"print", target(label)});
  if (result.status != 0) return std::nullopt;
  return printValue(result.output, "state = ");
}

std::optional<pid_t> LaunchdTestEnvironment::printedPid(const std::string& label) {
  auto result = launchctl({"print", target(label)});
  if (result.status != 0) return std::nullopt;
  auto text = printValue(result.output, "pid = ");
  if (!text) return std::nullopt;
  auto value = parseNumber(*text);
  if (!value || *value <= 0) return std::nullopt;
  return static_cast<pid_t>(*value);
}

platform::LaunchdClientOptions LaunchdTestEnvironment::clientOptions() const {
  auto options = platform::LaunchdClientOptions::live();
  options.home = home();
  return options;
}

std::shared_ptr<platform::LaunchdServiceManagement> LaunchdTestEnvironment::serviceManagement(
    const fs::path& bundle) {
  return std::make_shared<platform::LaunchdServiceManagement>(bundle, clientOptions(), log_);
}

std::optional<pid_t> LaunchdTestEnvironment::daemonPid() {
  auto text = readText(launchdState().pidFile());
  if (!text) return std::nullopt;
  auto value = parseNumber(*text);
  if (!value || *value <= 0) return std::nullopt;
  auto pid = static_cast<pid_t>(*value);
  auto status = processStatus(pid);
  // The pid file can outlast the daemon, so the number counts only while a process that is no
  // zombie has it.
  if (!status || status->state == 'Z') return std::nullopt;
  notePid(pid);
  return pid;
}

std::vector<pid_t> LaunchdTestEnvironment::processesOfThisHome() const {
  std::string marker = "HOME=" + home().string();
  // The closing NUL makes the value match in full: a HOME of /tmp/a must not match HOME=/tmp/ab.
  marker.push_back('\0');
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    auto pid = parseNumber(entry.path().filename().string());
    if (!pid || *pid == ::getpid()) continue;
    auto environment = readText(entry.path() / "environ");
    if (!environment) continue;
    // Lets the last entry match even when the block lacks a final NUL.
    environment->push_back('\0');
    // Each entry starts the block or follows a NUL.
    std::size_t at = environment->find(marker);
    // Skips a match inside another variable: in OLDHOME=/tmp/a the character before HOME is D, not
    // NUL, so the search goes on one character later.
    while (at != std::string::npos && at != 0 && (*environment)[at - 1] != '\0') {
      at = environment->find(marker, at + 1);
    }
    if (at == std::string::npos) continue;
    auto status = processStatus(static_cast<pid_t>(*pid));
    if (status && status->state != 'Z') pids.push_back(static_cast<pid_t>(*pid));
  }
  return pids;
}

void LaunchdTestEnvironment::notePid(pid_t pid) {
  if (pid <= 0 || pid == ::getpid()) return;
  auto status = processStatus(pid);
  if (!status) return;
  for (const auto& [known, startTime] : seen_) {
    // The same pid with another start time is a new process and gets an entry of its own.
    if (known == pid && startTime == status->startTime) return;
  }
  seen_.emplace_back(pid, status->startTime);
}

std::set<pid_t> LaunchdTestEnvironment::listeningPids(int port) {
  auto result = platform::LiveProcessRunner().run(
      platform::buildToolPaths().lsof,
      {"-nP", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-Fp"}, {}, 30.0);
  std::set<pid_t> pids;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // lsof -Fp writes each process as a line like "p4321", which gives 4321; lines with other
    // field letters are skipped. No listener leaves the set empty.
    if (line.starts_with("p")) pids.insert(static_cast<pid_t>(std::stol(line.substr(1))));
  }
  return pids;
}

bool LaunchdTestEnvironment::waitUntil(const std::function<bool()>& condition,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Tested before the clock, so the condition runs at least once even with a timeout of zero,
    // and once more after the last sleep.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool LaunchdTestEnvironment::isGone(pid_t pid) const {
  auto status = processStatus(pid);
  if (!status || status->state == 'Z') return true;
  for (const auto& [known, startTime] : seen_) {
    // If pid 500 was noted with start time 9000 and now shows 9500, the noted process has ended
    // and its number was reused.
    if (known == pid) return startTime != status->startTime;
  }
  return false;
}

void LaunchdTestEnvironment::tearDown() {
  if (tornDown_) return;
  // Set before the work, so the destructor's call does nothing after a test has torn down by
  // itself.
  tornDown_ = true;
  // Called for its side effect of noting the daemon, while the pid file still names it.
  daemonPid();
  for (pid_t pid : processesOfThisHome()) notePid(pid);
  auto shutdown = launchctl({"x-shutdown"});
  if (shutdown.status != 0) ADD_FAILURE() << "launchctl x-shutdown: " << shutdown.output;
  // Scanned again because jobs may have started between the first scan and the shutdown.
  for (pid_t pid : processesOfThisHome()) notePid(pid);

  for (const auto& [pid, startTime] : seen_) {
    auto status = processStatus(pid);
    if (status && status->startTime == startTime && status->state != 'Z') ::kill(pid, SIGKILL);
  }
  // Waiting starts only after the SIGKILLs are out, so the processes end side by side. ADD_FAILURE
  // does not leave the loop, so each survivor is reported.
  for (const auto& [pid, startTime] : seen_) {
    if (!waitUntil([&] { return isGone(pid); }, std::chrono::milliseconds(10000))) {
      ADD_FAILURE() << "process " << pid << " outlived its test";
    }
  }
  // Catches what both scans missed, such as a process started after the second one.
  for (pid_t pid : processesOfThisHome()) {
    ADD_FAILURE() << "process " << pid << " of this test's HOME was never seen and still runs";
    ::kill(pid, SIGKILL);
  }
  // Comes after the wait for the programs to end, since a program can still report while it exits.
  session_.expectNoSanitizerReports();
}

}  // namespace tessel::testing
