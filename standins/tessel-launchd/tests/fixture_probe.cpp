// A test fixture's process in miniature, for the tests that kill one: with HOME argv[1] it sets
// up the stand-in test session (so the daemon it starts follows this process), registers the
// agent argv[3] of the bundle argv[2] with the build's tessel-launchd, writes "ready" on standard
// output, and waits to be killed.
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <iostream>
#include <memory>

#include "platform/service_management.h"
#include "platform/system_log.h"
#include "standins/common/testing/standin_test_session.h"

int main(int argc, char** argv) {
  if (argc != 4) return 64;
  namespace platform = tessel::platform;
  ::setenv("HOME", argv[1], 1);
  tessel::testing::StandinTestSession session(argv[1]);
  try {
    auto options = platform::LaunchdClientOptions::live();
    options.home = argv[1];
    platform::LaunchdServiceManagement management(
        argv[2], options, std::make_shared<platform::CapturingSystemLog>());
    management.agent(argv[3])->registerService();
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (;;) ::pause();
}
