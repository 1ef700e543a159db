// A job for tessel-launchd's tests. It writes a report of how it was started (argv, environment,
// pid, session, process group, open descriptors, working folder) to the file named by
// TEST_JOB_REPORT, then waits for SIGTERM. Words:
//   --ignore-term   SIGTERM is ignored, so only SIGKILL ends it
//   --exit N        exits with N right after the report
//   --child         first starts a second process in its group that waits too (its pid is the
//                   report's "child")
// It also prints "test-job <pid>" on standard output and "test-job-error <pid>" on standard
// error.
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

std::vector<std::string> openDescriptors() {
  std::vector<std::string> descriptors;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return descriptors;
  int own = ::dirfd(folder);
  while (dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
    char target[4096] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    descriptors.push_back(std::string(entry->d_name) + " " +
                          std::string(target, size > 0 ? size : 0));
  }
  ::closedir(folder);
  return descriptors;
}

void writeReport(int argc, char** argv, pid_t child) {
  const char* file = ::getenv("TEST_JOB_REPORT");
  if (file == nullptr) return;
  nlohmann::json report;
  report["argv"] = std::vector<std::string>(argv, argv + argc);
  nlohmann::json environment = nlohmann::json::object();
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    auto equals = text.find('=');
    environment[text.substr(0, equals)] =
        equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  report["environment"] = environment;
  report["pid"] = ::getpid();
  report["sid"] = ::getsid(0);
  report["pgid"] = ::getpgrp();
  report["descriptors"] = openDescriptors();
  char cwd[4096] = {};
  report["cwd"] = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
  if (child > 0) report["child"] = child;
  // Written beside the target and renamed, so a reader never sees half a report.
  std::string temporary = std::string(file) + ".tmp." + std::to_string(::getpid());
  FILE* out = ::fopen(temporary.c_str(), "w");
  if (out == nullptr) return;
  std::string text = report.dump();
  ::fwrite(text.data(), 1, text.size(), out);
  ::fclose(out);
  ::rename(temporary.c_str(), file);
}

}  // namespace

int main(int argc, char** argv) {
  bool ignoreTerm = false;
  bool child = false;
  for (int i = 1; i < argc; ++i) {
    if (::strcmp(argv[i], "--ignore-term") == 0) ignoreTerm = true;
    if (::strcmp(argv[i], "--child") == 0) child = true;
  }
  if (ignoreTerm) ::signal(SIGTERM, SIG_IGN);
  pid_t childPid = 0;
  if (child) {
    childPid = ::fork();
    if (childPid == 0) {
      for (;;) ::pause();
    }
  }
  writeReport(argc, argv, childPid);
  ::printf("test-job %d\n", static_cast<int>(::getpid()));
  ::fflush(stdout);
  ::fprintf(stderr, "test-job-error %d\n", static_cast<int>(::getpid()));
  for (int i = 1; i + 1 < argc; ++i) {
    if (::strcmp(argv[i], "--exit") == 0) return std::atoi(argv[i + 1]);
  }
  for (;;) ::pause();
}
