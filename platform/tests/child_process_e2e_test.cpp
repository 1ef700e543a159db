// A child started with a parent-death signal gets it when the process that started it dies.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

// glibc 2.36's <sys/pidfd.h> lacks the C-linkage wrapper; a second one is harmless where fixed.
extern "C" {
#include <sys/pidfd.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include "base/testing/temporary_folder.h"
#include "platform/child_process.h"
#include "platform/file_descriptor.h"
#include "platform/tests/child_process_checks.h"

namespace tessel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes this process the reaper of orphans below it while the value lives, so a grandchild
// whose parent dies becomes this process's child and the way it ended can be read.
class OrphanReaper {
 public:
  OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~OrphanReaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;
};

// The probe's pid and the grandchild's, once the grandchild has written them.
std::pair<pid_t, pid_t> waitForPids(const fs::path& file) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  pid_t probe = 0;
  pid_t grandchild = 0;
  std::ifstream(file) >> probe >> grandchild;
  return {probe, grandchild};
}

bool endsWithin(pid_t pid, std::chrono::milliseconds wait) {
  FileDescriptor pidfd(::pidfd_open(pid, 0));
  pollfd ready{pidfd.get(), POLLIN, 0};
  return ::poll(&ready, 1, static_cast<int>(wait.count())) == 1;
}

struct DeathCase {
  std::string name;
  // 0: none asked for.
  int signal;
};

void PrintTo(const DeathCase& c, std::ostream* out) { *out << c.name; }

class ParentDeathSignalTest : public ::testing::TestWithParam<DeathCase> {};

TEST_P(ParentDeathSignalTest, GrandchildGetsItWhenTheProbeDies) {
  OrphanReaper reaper;
  testing::TemporaryFolder folder;
  const fs::path pids = folder.path() / "pids";
  ChildProcessRequest probe;
  probe.executable = TESSEL_CHILD_PROBE_PATH;
  probe.arguments = {std::to_string(GetParam().signal), "/bin/sh", "-c",
                     "echo $PPID $$ > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"; exec sleep 30", "sh",
                     pids.string()};
  probe.deadline = std::chrono::steady_clock::now() + 20s;
  ChildProcessResult probeResult;
  std::jthread intermediate([&probe, &probeResult] { probeResult = runChildProcess(probe); });

  auto [probePid, grandchild] = waitForPids(pids);
  ASSERT_GT(probePid, 1);
  ASSERT_GT(grandchild, 1);
  ::kill(probePid, SIGKILL);
  intermediate.join();
  EXPECT_EQ(probeResult, (ChildProcessResult{SIGKILL, true, "", ""}));

  if (GetParam().signal != 0) {
    EXPECT_TRUE(endsWithin(grandchild, 5s));
  } else {
    EXPECT_FALSE(endsWithin(grandchild, 300ms)) << "nothing should have ended the grandchild";
    ::kill(grandchild, SIGKILL);
  }
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(grandchild), &info, WEXITED), 0);
  EXPECT_EQ(info.si_code, CLD_KILLED);
  EXPECT_EQ(info.si_status, GetParam().signal != 0 ? GetParam().signal : SIGKILL);
  EXPECT_FALSE(hasChildren());
}

INSTANTIATE_TEST_SUITE_P(Signals, ParentDeathSignalTest,
                         ::testing::Values(DeathCase{"Sigterm", SIGTERM},
                                           DeathCase{"Sigusr1", SIGUSR1},
                                           DeathCase{"None", 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessel::platform
