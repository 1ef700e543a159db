// Runs a program as a child that gets the given parent-death signal (0: none), discarding its
// output, and exits as it did; the parent-death tests kill this probe and watch the child.
#include <cstdlib>
#include <string>

#include "platform/child_process.h"

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  tessel::platform::ChildProcessRequest request;
  if (int signal = std::atoi(argv[1])) request.parentDeathSignal = signal;
  request.executable = argv[2];
  request.arguments.assign(argv + 3, argv + argc);
  request.output.kind = tessel::platform::ChildOutput::Kind::discarded;
  request.error.kind = tessel::platform::ChildOutput::Kind::discarded;
  return tessel::platform::runChildProcess(request).status;
}
