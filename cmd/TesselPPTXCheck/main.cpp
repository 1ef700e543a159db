// TesselPPTXCheck: checks one presentation package and writes check.json into a new batch folder
// (pptxcheck/run.h). The office tool it runs is tool-bin/quirecli beside this program.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <exception>
#include <string>
#include <vector>

#include "pptxcheck/output_file.h"
#include "pptxcheck/run.h"
#include "pptxcheck/tool_messages.h"

namespace {

// This program's path as the kernel reports it (symbolic links resolved); empty when unknown.
std::string ownExecutable() {
  char path[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) return "";
  return std::string(path, static_cast<std::size_t>(length));
}

int fail(const std::string& message) {
  (void)tessel::pptxcheck::writeAll(STDERR_FILENO, "/dev/stderr", message + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output is a print failure, not a silent death.
  ::signal(SIGPIPE, SIG_IGN);
  std::string executable = ownExecutable();
  if (executable.empty()) return fail(tessel::pptxcheck::kNoExecutablePath);
  std::vector<std::string> arguments(argv + 1, argv + argc);
  try {
    if (auto failure = tessel::pptxcheck::runCheck(arguments, executable, STDOUT_FILENO)) {
      return fail(failure->message());
    }
  } catch (const std::exception& unexpected) {
    // Out of memory or randomness: nothing the check can report, but still a message and 1.
    return fail(unexpected.what());
  }
  return 0;
}
