// A stand-in app for open's tests. Writes to the file TESSEL_OPEN_PROBE_OUTPUT names, else to
// $HOME/open-probe.json (whole, through a rename), its argv, environment, pid, session id and
// open descriptors, then waits until it is killed; with neither variable it exits at once.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "base/json.h"

extern char** environ;

namespace {

tessel::base::Json openDescriptors() {
  tessel::base::Json descriptors = tessel::base::Json::object();
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return descriptors;
  while (dirent* item = ::readdir(dir)) {
    std::string name = item->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(dir)) continue;
    char target[4096];
    ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof target);
    descriptors[name] = length < 0 ? std::string() : std::string(target, length);
  }
  ::closedir(dir);
  return descriptors;
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  if (const char* named = ::getenv("TESSEL_OPEN_PROBE_OUTPUT")) {
    output = named;
  } else if (const char* home = ::getenv("HOME")) {
    output = std::string(home) + "/open-probe.json";
  } else {
    return 0;
  }
  tessel::base::Json report = {
      {"argv", std::vector<std::string>(argv, argv + argc)},
      {"environment", tessel::base::Json::object()},
      {"pid", ::getpid()},
      {"sid", ::getsid(0)},
      {"descriptors", openDescriptors()},
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string pair = *entry;
    std::size_t equals = pair.find('=');
    report["environment"][pair.substr(0, equals)] =
        equals == std::string::npos ? "" : pair.substr(equals + 1);
  }
  std::string temporary = output + ".tmp";
  std::ofstream(temporary) << report.dump();
  std::rename(temporary.c_str(), output.c_str());
  for (;;) ::pause();
}
