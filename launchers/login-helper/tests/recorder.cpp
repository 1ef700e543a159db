// A program for the login helper's tests, playing the opener or the app: writes
// "<its executable>.<pid>.json" (whole, through a rename) with its arguments after argv[0] and
// its pid, then waits until it is killed.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"

int main(int argc, char** argv) {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return 2;
  std::string record = self.string() + "." + std::to_string(::getpid()) + ".json";
  tessel::base::Json report = {
      {"arguments", std::vector<std::string>(argv + 1, argv + argc)},
      {"pid", ::getpid()},
  };
  std::string temporary = record + ".tmp";
  std::ofstream(temporary) << report.dump();
  if (std::rename(temporary.c_str(), record.c_str()) != 0) return 2;
  for (;;) ::pause();
}
