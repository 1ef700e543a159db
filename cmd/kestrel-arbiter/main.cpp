// kestrel-arbiter: carries one update transaction of the app bundle to its end.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/kestrel-arbiter/arbiter_command.h"
#include "cmd/kestrel-arbiter/own_executable.h"

int main(int argc, char** argv) {
  namespace arbitercmd = tessel::arbitercmd;
  // Taken first, before anything could change the working folder it is made absolute against.
  arbitercmd::ArbiterSelf self{arbitercmd::startedPath(), arbitercmd::arbiterVersion()};
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return arbitercmd::runArbiter(arguments, self, tessel::platform::buildToolPaths(), std::cout, std::cerr);
}
