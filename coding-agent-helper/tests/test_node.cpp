/*
 * Helps tests lay out a node installation, write shell scripts and see whether a process has
 * ended. The program paths are fixed when the tests are built.
 */
#include "coding-agent-helper/tests/test_node.h"

#include <signal.h>

#include <cerrno>
#include <system_error>

#include "base/testing/file_checks.h"

namespace tessel::coding_agent_helper::testing {

namespace fs = std::filesystem;

fs::path testNode22() { return TESSEL_TEST_NODE22_PROGRAM; }

fs::path machineNpmScript() { return TESSEL_TEST_NPM_SCRIPT; }

fs::path layNode22(const fs::path& home) {
  fs::path bin = home / ".local/bin";
  fs::create_directories(bin);
  fs::path node = bin / "node";
  std::error_code linkError;
  // Passing an error code keeps a failed link from throwing, so the copy can follow. A second call
  // for the same home throws, because the files exist.
  fs::create_hard_link(testNode22(), node, linkError);
  if (linkError) fs::copy_file(testNode22(), node);
  fs::create_symlink(machineNpmScript(), bin / "npm");
  return node;
}

bool processGone(const std::string& pidText) {
  // Signal 0 only probes. A process that may not be signalled gives EPERM and still counts as
  // existing.
  return !pidText.empty() && ::kill(std::stoi(pidText), 0) == -1 && errno == ESRCH;
}

void writeScript(const fs::path& file, const std::string& body) {
  tessel::testing::writeFile(file, "#!/bin/sh\n" + body, 0755);
}

}  // namespace tessel::coding_agent_helper::testing
