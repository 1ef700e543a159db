/*
 * Runs the client against real shell scripts that play the helper. An answer counts only if the
 * script exits with 0 and prints one record for the requested profile within the size limit; in
 * the failing cases tested here the caller gets checkFailedStatus for that profile. checkStatus
 * blocks its caller, while status() is awaited in a coroutine that a manual executor drives.
 */
#include "coding-agents/coding_agent_client.h"

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/async/manual_executor.h"
#include "base/async/spawn.h"
#include "base/json.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"

namespace tessel::coding_agents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::steady_clock;

using tessel::testing::readFile;
using tessel::testing::writeFile;

double secondsSince(steady_clock::time_point start) {
  return std::chrono::duration<double>(steady_clock::now() - start).count();
}

// Fake helpers: shell scripts in a temporary folder, each recording its pid (and those of the
// processes it leaves behind) in one file, so the fixture kills every one of them at the end.
// They run with no PATH, so every program is named by its path.
class CodingAgentClientTest : public ::testing::Test {
 protected:
  // The body runs before folder_ is destroyed, so the pid file is still there to read. For a pid
  // that has already gone, kill just fails, and the result is ignored.
  ~CodingAgentClientTest() override {
    std::istringstream pids(readFile(pidsFile()));
    for (pid_t pid; pids >> pid;) ::kill(pid, SIGKILL);
  }

  fs::path pidsFile() const { return folder_.path() / "pids"; }

  // A fake whose body runs after it has recorded its pid.
  fs::path fake(const std::string& body) {
    fs::path path = folder_.path() / ("helper-" + std::to_string(++fakes_));
    // The pid is written before the body runs, so a body may exit early or replace the shell with
    // exec, which keeps the same pid. The path stands in single quotes and so must not contain
    // one.
    writeFile(path, "#!/bin/sh\necho $$ >> '" + pidsFile().string() + "'\n" + body + "\n");
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  // A fake that prints `answer` exactly and exits with `exitStatus`.
  fs::path answering(const std::string& answer, int exitStatus = 0) {
    // fake() raises the counter itself, so fakes_ + 1 is the number it is about to use: answer-3
    // belongs to helper-3.
    fs::path answerFile = folder_.path() / ("answer-" + std::to_string(fakes_ + 1));
    // Kept in a file rather than in the script, so quotes, line ends and a missing final newline
    // reach the output unchanged.
    writeFile(answerFile, answer);
    return fake("/bin/cat '" + answerFile.string() + "'\nexit " + std::to_string(exitStatus));
  }

  static TesselCodingAgentClient client(const fs::path& helper) {
    // The size cases of the answer table depend on this limit of 8192 bytes.
    return TesselCodingAgentClient{helper, {.deadline = 2s, .killWait = 1s, .outputLimit = 8192}};
  }

  tessel::testing::TemporaryFolder folder_;
  int fakes_ = 0;
};

TesselCodingAgentStatus installed(const std::string& profile) {
  return TesselCodingAgentStatus{profile, "installed", "not_checked", true, "1.0.0", std::nullopt,
                                 std::nullopt};
}

std::string recordText(const TesselCodingAgentStatus& status) {
  return base::writeJson(encodeStatus(status));
}

// `text` followed by spaces up to `size` bytes.
std::string padded(std::string text, std::size_t size) {
  // resize also cuts, so `size` must not be below the length of the text. Spaces after a JSON
  // value are allowed, so padding changes only the length.
  text.resize(size, ' ');
  return text;
}

TEST_F(CodingAgentClientTest, AnswersTheHelpersRecordOrTheFallback) {
  TesselCodingAgentStatus pending{"codex", "candidate_pending", "not_checked", true, "1.0.0",
                                  "1.1.0",
                                  TesselCodingAgentCandidate{"1.1.0", "sha512-x", "a", "b", "c"}};
  struct Case {
    std::string name;
    std::string answer;
    int exitStatus;
    TesselCodingAgentStatus expected;
  };
  // The limit is inclusive: the same record padded to 8192 bytes is accepted and at 8193 refused.
  // A non-zero exit discards even a valid record, and two records in a row are not read as the
  // first one.
  const std::vector<Case> cases = {
      {"a record", recordText(pending) + "\n", 0, pending},
      {"a record with exit 1", recordText(installed("codex")), 1, checkFailedStatus("codex")},
      {"empty output", "", 0, checkFailedStatus("codex")},
      {"a record for claude", recordText(installed("claude")), 0, checkFailedStatus("codex")},
      {"8192 bytes", padded(recordText(installed("codex")), 8192), 0, installed("codex")},
      {"8193 bytes", padded(recordText(installed("codex")), 8193), 0, checkFailedStatus("codex")},
      {"not JSON", "installed\n", 0, checkFailedStatus("codex")},
      {"two records", recordText(installed("codex")) + recordText(installed("codex")), 0,
       checkFailedStatus("codex")},
      {"managed as a text", R"({"profile":"codex","state":"installed",)"
                            R"("authentication":"not_checked","managed":"true"})",
       0, checkFailedStatus("codex")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkStatus(client(answering(c.answer, c.exitStatus)), "codex"), c.expected)
        << c.name;
  }
}

TEST_F(CodingAgentClientTest, MissingHelperGivesTheFallbackAtOnce) {
  auto start = steady_clock::now();
  EXPECT_EQ(checkStatus(client(folder_.path() / "absent"), "claude"), checkFailedStatus("claude"));
  EXPECT_EQ(checkStatus(client("relative/helper"), "claude"), checkFailedStatus("claude"));
  // Well below the client's deadline of 2 s, so waiting for that would show here.
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(CodingAgentClientTest, SleepingHelperIsKilledAtTheDeadline) {
  // exec makes sleep take over the shell's pid, so the process the client kills is the sleeping
  // one. Otherwise sleep could live on as a child after the shell's death.
  TesselCodingAgentClient sleeper{fake("exec /bin/sleep 10"),
                                  {.deadline = 300ms, .killWait = 1s, .outputLimit = 8192}};
  auto start = steady_clock::now();
  EXPECT_EQ(checkStatus(sleeper, "codex"), checkFailedStatus("codex"));
  double elapsed = secondsSince(start);
  // The lower bound shows that the client waited for the 300 ms deadline; the upper one is that
  // deadline plus the killWait of 1 s.
  EXPECT_GE(elapsed, 0.29);
  EXPECT_LT(elapsed, 1.3);
}

TEST_F(CodingAgentClientTest, HelperStartsWithNoEnvironmentAndOnlyItsThreeStreams) {
  const fs::path seen = folder_.path() / "seen";
  fs::create_directory(seen);
  const std::string s = seen.string();
  // $$ is the shell's own pid, so the first and third lines show what the client gave the helper
  // itself. The ls line lists its own descriptors instead, which include whatever the shell
  // inherited and passed on. The files are read back after the check.
  fs::path helper = fake("/bin/cat /proc/$$/environ > '" + s + "/environ'\n"
                         "/bin/cat > '" + s + "/stdin'\n"
                         "/bin/readlink /proc/$$/fd/0 /proc/$$/fd/2 > '" + s + "/streams'\n"
                         "/bin/ls /proc/self/fd > '" + s + "/fds'\n"
                         "printf '%s' \"$1 $2\" > '" + s + "/arguments'\n" +
                         "printf '%s' '" + recordText(installed("codex")) + "'");
  // The test's own environment holds at least HOME, which the shared test main sets.
  ASSERT_NE(::getenv("HOME"), nullptr);
  EXPECT_EQ(checkStatus(client(helper), "codex"), installed("codex"));

  EXPECT_EQ(readFile(seen / "environ"), "");
  // cat meets the end of /dev/null at once; an input left open would have kept the helper waiting
  // until the deadline.
  EXPECT_EQ(readFile(seen / "stdin"), "");
  EXPECT_EQ(readFile(seen / "streams"), "/dev/null\n/dev/null\n");
  // ls's own listing descriptor is the fourth.
  EXPECT_EQ(readFile(seen / "fds"), "0\n1\n2\n3\n");
  EXPECT_EQ(readFile(seen / "arguments"), "status codex");
}

TEST_F(CodingAgentClientTest, GrandchildHoldingTheOutputDoesNotDelayTheAnswer) {
  // The background sleep inherits the helper's output and keeps it open for 30 seconds after the
  // shell exits. The client must therefore answer on the helper's exit, not on end of file. The
  // pid in $! is recorded so the destructor can kill the sleep.
  fs::path helper = fake("printf '%s' '" + recordText(installed("grok")) + "'\n"
                         "/bin/sleep 30 &\n"
                         "echo $! >> '" + pidsFile().string() + "'\n"
                         "exit 0");
  // The 5 s deadline lies far above the 1 s bound below, so an answer that came only at the
  // deadline would fail.
  TesselCodingAgentClient holder{helper, {.deadline = 5s, .killWait = 1s, .outputLimit = 8192}};
  auto start = steady_clock::now();
  EXPECT_EQ(checkStatus(holder, "grok"), installed("grok"));
  EXPECT_LT(secondsSince(start), 1.0);
}

TEST_F(CodingAgentClientTest, StatusRunsOffTheExecutorThreadAndResumesOnIt) {
  const fs::path release = folder_.path() / "release";
  // Waits for the release, or gives up after about two seconds so a blocked executor shows as
  // a failure rather than a hang.
  TesselCodingAgentClient waiting{
      fake("i=0\n"
           "while [ ! -e '" + release.string() + "' ] && [ $i -lt 200 ]; do\n"
           "  /bin/sleep 0.01; i=$((i + 1))\n"
           "done\n"
           "printf '%s' '" + recordText(installed("codex")) + "'"),
      {.deadline = 10s, .killWait = 1s, .outputLimit = 8192}};
  base::ManualExecutor executor;
  std::thread::id resumedOn;
  // The coroutine reaches its captures through the lambda object, also after it resumes, so the
  // lambda must be a named variable that outlives the run, as must the variables it refers to.
  auto caller = [&]() -> base::Task<TesselCodingAgentStatus> {
    TesselCodingAgentStatus status = co_await waiting.status("codex");
    resumedOn = std::this_thread::get_id();
    co_return status;
  };
  base::SpawnHandle<TesselCodingAgentStatus> handle = base::spawn(executor, caller());

  // A check run on the executor's thread would return only once the helper gave up.
  executor.runReady();
  // The release file is not written until the next line, so the helper is still polling and
  // runReady must have returned without waiting for it.
  EXPECT_FALSE(handle.done());
  writeFile(release, "");
  // The helper can now print its record; the coroutine has to resume and finish within this call.
  executor.runUntilIdle();

  ASSERT_TRUE(handle.done());
  EXPECT_EQ(handle.result(), installed("codex"));
  // The test runs the executor by hand, so the executor's thread is the test's own.
  EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace tessel::coding_agents
