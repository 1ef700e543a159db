/*
 * Runs real child processes through LiveProcessRunner and checks the status, output, environment,
 * signals and descriptors they end up with. Most cases are short shell scripts, run both with and
 * without a time-out, and many finish by checking that no child is left unreaped. Failed starts
 * must throw std::system_error with the errno, and an expired limit must throw
 * ProcessExecutionTimeout. The last test covers ScriptedProcessRunner, which starts nothing and
 * replays queued answers.
 */
#include "platform/process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/testing/case_name.h"
#include "base/testing/temporary_folder.h"
#include "platform/tests/child_process_checks.h"

namespace tessel::platform {

// Readable failure messages; internal linkage so no other test file can clash with it.
static void PrintTo(const ProcessExecution& execution, std::ostream* out) {
  *out << "{status " << execution.status << ", output \"" << execution.output << "\"}";
}

namespace {

using std::chrono::steady_clock;

// By default there is no time limit, and the empty map leaves the child with this process's own
// environment.
ProcessExecution runShell(const std::string& script, std::optional<double> timeout = std::nullopt,
                          const std::map<std::string, std::string>& environment = {}) {
  LiveProcessRunner runner;
  return runner.run("/bin/sh", {"-c", script}, environment, timeout);
}

// ---------------------------------------------------------------------------------------------
// Status and output of children that end on their own.

struct OutputCase {
  std::string name;
  std::string executable;
  std::vector<std::string> arguments;
  // In seconds; nullopt waits for as long as the child runs.
  std::optional<double> timeout;
  // The status is the exit code, or the bare signal number if a signal ended the child. Exit code
  // 15 and death by SIGTERM therefore look the same on Linux.
  ProcessExecution expected;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ProcessRunnerOutputTest, ReturnsStatusAndOutput) {
  const OutputCase& c = GetParam();
  LiveProcessRunner runner;
  EXPECT_EQ(runner.run(c.executable, c.arguments, {}, c.timeout), c.expected);
  // The run must have waited for its child by the time it returns, or a zombie would be left.
  EXPECT_FALSE(hasChildren());
}

std::vector<std::string> sh(const std::string& script) { return {"-c", script}; }

// In ArgumentsPassedVerbatim the shell takes "zero" as $0 and the rest as "$@"; the empty argument
// shows up as "||", and $HOME stays unexpanded because no shell reads it as script text. The two
// bad UTF-8 cases lose the whole output, even its valid part, but keep their status: "fine text"
// is dropped while 4 is still returned. The lone \303 opens a two-byte character that never ends.
INSTANTIATE_TEST_SUITE_P(
    Children, ProcessRunnerOutputTest,
    ::testing::Values(
        OutputCase{"TrueIsQuietSuccess", "/usr/bin/true", {}, std::nullopt, {0, ""}},
        OutputCase{"TrueWithTimeout", "/usr/bin/true", {}, 30.0, {0, ""}},
        OutputCase{"StdoutThenStderrShareOnePipe", "/bin/sh", sh("printf a; printf b >&2"),
                   std::nullopt, {0, "ab"}},
        OutputCase{"InterleavedInWriteOrder", "/bin/sh",
                   sh("printf a; printf b >&2; printf c; printf d >&2"), 30.0, {0, "abcd"}},
        OutputCase{"ArgumentsPassedVerbatim", "/bin/sh",
                   {"-c", "printf '%s|' \"$0\" \"$@\"", "zero", "with space", "", "$HOME"},
                   std::nullopt, {0, "zero|with space||$HOME|"}},
        OutputCase{"NonZeroExitIsReturned", "/bin/sh", sh("printf failed; exit 3"), std::nullopt,
                   {3, "failed"}},
        OutputCase{"Exit255", "/bin/sh", sh("exit 255"), 30.0, {255, ""}},
        OutputCase{"EndedBySigterm", "/bin/sh", sh("kill -TERM $$"), std::nullopt,
                   {SIGTERM, ""}},
        OutputCase{"EndedBySigkill", "/bin/sh", sh("printf before; kill -KILL $$"), 30.0,
                   {SIGKILL, "before"}},
        OutputCase{"MultibyteUtf8Kept", "/bin/sh", sh("printf 'h\\303\\251llo \\342\\234\\223'"),
                   std::nullopt, {0, "h\xc3\xa9llo \xe2\x9c\x93"}},
        OutputCase{"InvalidUtf8DropsWholeOutput", "/bin/sh",
                   sh("printf 'fine text \\377\\376 more'; exit 4"), std::nullopt, {4, ""}},
        OutputCase{"TruncatedUtf8AtEndDropsWholeOutput", "/bin/sh", sh("printf 'ok \\303'"),
                   30.0, {0, ""}}),
    [](const auto& info) { return info.param.name; });

// A child writing far more than a pipe buffer holds must never block on a full pipe, whether or
// not the run has a time-out.
class ProcessRunnerLargeOutputTest : public ::testing::TestWithParam<std::optional<double>> {};

TEST_P(ProcessRunnerLargeOutputTest, ReturnsAllOfIt) {
  const std::string line = "0123456789abcdef\n";
  const std::size_t size = 200 * 1024;
  std::string expected;
  while (expected.size() < size) expected += line;
  // Cuts the text where head -c does: 12,047 lines of 17 bytes make 204,799 bytes, so the
  // 204,800th is the first character of another line.
  expected.resize(size);

  ProcessExecution result =
      runShell("yes 0123456789abcdef | head -c " + std::to_string(size), GetParam());
  // A pipeline's status is that of its last command, so it does not matter that yes is cut off
  // when head exits.
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), size);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 200 KiB of text twice.
  EXPECT_TRUE(result.output == expected);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, ProcessRunnerLargeOutputTest,
                         ::testing::Values(std::nullopt, std::optional<double>(20.0)),
                         [](const auto& info) {
                           return info.param ? std::string("Timeout") : std::string("NoTimeout");
                         });

// The pipe stays silent for 0.3 seconds before any output, so the run has to keep waiting through
// a quiet spell.
TEST(ProcessRunnerTest, ChildEndingWithinTimeoutReturnsNormally) {
  EXPECT_EQ(runShell("sleep 0.3; printf done", 20.0), (ProcessExecution{0, "done"}));
}

// ---------------------------------------------------------------------------------------------
// Environment.

std::vector<std::string> appEnvironment() {
  std::vector<std::string> entries;
  // environ is an array of "NAME=value" strings closed by a null pointer.
  for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::vector<std::string> splitAtNul(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // Each piece must end in a NUL, as env -0 writes them: "A=1\0B=2\0" gives two pieces. Text after
  // the last NUL would be left out.
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    pieces.push_back(text.substr(start, end - start));
  }
  return pieces;
}

// Takes its argument by value, so the caller's list keeps its order.
std::vector<std::string> sorted(std::vector<std::string> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(ProcessRunnerEnvironmentTest, EmptyMapPassesTheAppsEnvironmentUnchanged) {
  LiveProcessRunner runner;
  // With -0 the entries end in NUL and not in a newline, because a value may itself contain line
  // breaks.
  ProcessExecution result = runner.run("/usr/bin/env", {"-0"}, {}, std::nullopt);
  ASSERT_EQ(result.status, 0);
  // Both sides are sorted, since the order of the entries is not part of the rule.
  EXPECT_EQ(sorted(splitAtNul(result.output)), sorted(appEnvironment()));
}

TEST(ProcessRunnerEnvironmentTest, GivenKeysAreLaidOverTheAppsEnvironment) {
  testing::TemporaryFolder folder;
  // The space in the folder name checks that a value is passed on whole.
  const std::string kestrelHome = (folder.path() / "kestrel home").string();
  const char* path = ::getenv("PATH");
  // Has to stop the test, because a std::string is built from this pointer below and that must not
  // be null.
  ASSERT_NE(path, nullptr);

  std::vector<std::string> expected;
  for (const auto& entry : appEnvironment()) {
    // Old entries for the two given names are left out, so the final comparison fails if HOME is
    // added a second time and not replaced.
    if (!entry.starts_with("HOME=") && !entry.starts_with("KESTREL_HOME=")) {
      expected.push_back(entry);
    }
  }
  expected.push_back("KESTREL_HOME=" + kestrelHome);
  expected.push_back("HOME=/replaced/home");

  LiveProcessRunner runner;
  ProcessExecution result = runner.run(
      "/usr/bin/env", {"-0"}, {{"KESTREL_HOME", kestrelHome}, {"HOME", "/replaced/home"}},
      std::nullopt);
  ASSERT_EQ(result.status, 0);
  std::vector<std::string> seen = sorted(splitAtNul(result.output));
  EXPECT_EQ(seen, sorted(expected));
  // PATH was not among the given keys and must come through exactly once.
  EXPECT_TRUE(std::count(seen.begin(), seen.end(), "PATH=" + std::string(path)) == 1);
  // The overlay is the child's alone.
  EXPECT_STRNE(::getenv("HOME"), "/replaced/home");
}

// ---------------------------------------------------------------------------------------------
// Launch failures surface as the errno of the failed start, with no child left behind.

struct LaunchFailureCase {
  std::string name;
  std::string executable;  // "@" is replaced by a fresh temporary folder
  int expectedErrno;
  std::vector<std::string> arguments = {};
};

void PrintTo(const LaunchFailureCase& c, std::ostream* out) { *out << c.name; }

class ProcessRunnerLaunchFailureTest : public ::testing::TestWithParam<LaunchFailureCase> {};

TEST_P(ProcessRunnerLaunchFailureTest, ThrowsSystemErrorWithErrno) {
  testing::TemporaryFolder folder;
  const auto& dir = folder.path();
  {
    // Each temporary stream closes at the end of its statement, so the files are complete and no
    // longer open for writing when the runner tries to start them.
    std::ofstream(dir / "not-executable") << "#!/bin/sh\nexit 0\n";
    // The length of 13 takes in the twelve characters and the literal's closing NUL. Without a
    // "#!" line or a known header the system refuses to run the file.
    std::ofstream(dir / "garbage", std::ios::binary) << std::string("\x01\x02\x03 no magic", 13);
  }
  ::chmod((dir / "not-executable").c_str(), 0644);
  ::chmod((dir / "garbage").c_str(), 0755);

  std::string executable = GetParam().executable;
  // "@/garbage" becomes the folder's path plus "/garbage", while a lone "@" becomes the folder
  // itself.
  if (executable.starts_with("@")) executable = dir.string() + executable.substr(1);

  LiveProcessRunner runner;
  try {
    ProcessExecution result = runner.run(executable, GetParam().arguments, {}, std::nullopt);
    // A normal return is a failure too, and the catch block alone would not notice it.
    ADD_FAILURE() << "returned status " << result.status << " instead of throwing";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), GetParam().expectedErrno) << error.what();
  }
  EXPECT_FALSE(hasChildren());
}

// A bare "true" is refused although PATH would find it, and the garbage file must give ENOEXEC
// without being tried as a shell script. The explicit length of 3 keeps the bytes after the NUL in
// the argument; as a C string it would reach the program as just "a", so it has to be refused
// beforehand.
INSTANTIATE_TEST_SUITE_P(
    Failures, ProcessRunnerLaunchFailureTest,
    ::testing::Values(LaunchFailureCase{"Missing", "@/no-such-program", ENOENT},
                      LaunchFailureCase{"MissingFolder", "/no/such/folder/program", ENOENT},
                      LaunchFailureCase{"NotExecutable", "@/not-executable", EACCES},
                      LaunchFailureCase{"Folder", "@", EACCES},
                      LaunchFailureCase{"NoExecutableFormat", "@/garbage", ENOEXEC},
                      LaunchFailureCase{"RelativePathNeverSearched", "true", EINVAL},
                      LaunchFailureCase{"EmptyPath", "", EINVAL},
                      LaunchFailureCase{"NulInArgument", "/usr/bin/true", EINVAL,
                                        {std::string("a\0b", 3)}}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessRunnerLaunchFailureTest, BadEnvironmentNameIsRefused) {
  LiveProcessRunner runner;
  // Joined into an entry, the name "A=B" would read "A=B=value", which the child would take as A
  // with the value "B=value".
  for (const std::string& name : {std::string(), std::string("A=B")}) {
    try {
      runner.run("/usr/bin/true", {}, {{name, "value"}}, std::nullopt);
      ADD_FAILURE() << "accepted the name '" << name << "'";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EINVAL);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Time-outs that end at once (the slow ones are in the e2e tests).

class ProcessRunnerZeroTimeoutTest : public ::testing::TestWithParam<double> {};

TEST_P(ProcessRunnerZeroTimeoutTest, EndsARunningChildAtOnce) {
  auto start = steady_clock::now();
  // The exec makes sleep replace the shell, so the process that gets the signal is the one
  // sleeping.
  EXPECT_THROW(runShell("printf partial; exec sleep 10", GetParam()), ProcessExecutionTimeout);
  // Stays below the grace of about two seconds that the end-to-end tests see before SIGKILL, so
  // the child has to end on the first signal.
  EXPECT_LT(secondsSince(start), 1.5);
  EXPECT_FALSE(hasChildren());
}

// NaN is included because its comparisons are false, so a plain "timeout <= 0" test would not
// catch it.
INSTANTIATE_TEST_SUITE_P(ZeroOrLess, ProcessRunnerZeroTimeoutTest,
                         ::testing::Values(0.0, -5.0, std::nan("")),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so text such as "-5.000000" cannot be used as it is.
                           return ::tessel::testing::caseName(info.index,
                                                              std::to_string(info.param));
                         });

// ---------------------------------------------------------------------------------------------
// What the child inherits.

TEST(ProcessRunnerInheritanceTest, ChildGetsDefaultSignalsWhateverTheCallerSet) {
  SigtermIgnoredAndBlocked callerSettings;
  // An ignored or blocked SIGTERM inherited by the shell would let it survive and exit 0.
  EXPECT_EQ(runShell("kill -TERM $$; exit 0").status, SIGTERM);
}

TEST(ProcessRunnerInheritanceTest, ChildSeesOnlyDescriptorsZeroToTwo) {
  // A descriptor opened without close-on-exec elsewhere in the app must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  // If one of the standard descriptors were closed here, open could return a number below 3, and
  // the listings would prove nothing.
  ASSERT_GE(leaky, 3);
  // `ls` runs as the shell's child, so this lists the shell's own descriptors.
  ProcessExecution withoutTimeout = runShell("ls /proc/$$/fd; exit 0");
  // The closing "exit 0" keeps ls from being the last command, which some shells run in their own
  // place. Then $$ would name ls itself, and the descriptor it opens on the folder would be listed
  // too.
  ProcessExecution withTimeout = runShell("ls /proc/$$/fd; exit 0", 20.0);
  ::close(leaky);
  EXPECT_EQ(withoutTimeout, (ProcessExecution{0, "0\n1\n2\n"}));
  EXPECT_EQ(withTimeout, (ProcessExecution{0, "0\n1\n2\n"}));
}

// ---------------------------------------------------------------------------------------------
// A grandchild that keeps the pipe open does not hold the run up once the child has exited.

// Kills the background process whose pid the child printed, so the test leaves nothing running.
class PrintedPidKiller {
 public:
  explicit PrintedPidKiller(const std::string& output) {
    try {
      // stoi stops at the newline, so "1234\n" gives 1234. Empty or other text throws, and the pid
      // stays 0.
      pid_ = std::stoi(output);
    } catch (const std::exception&) {
    }
  }
  ~PrintedPidKiller() {
    // Values up to 1 must never reach kill: 0 signals the test's own process group, -1 nearly
    // every process it may signal, and 1 is init.
    if (pid_ > 1) ::kill(pid_, SIGKILL);
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class ProcessRunnerGrandchildTest : public ::testing::TestWithParam<std::optional<double>> {};

TEST_P(ProcessRunnerGrandchildTest, ReturnsWhenTheChildExits) {
  auto start = steady_clock::now();
  // The background sleep inherits the pipe and holds it open for 30 seconds, while the shell
  // prints the sleeper's pid and exits at once. A run that waited for end of file would take the
  // full 30 seconds.
  ProcessExecution result = runShell("sleep 30 & echo $!", GetParam());
  double elapsed = secondsSince(start);
  // Made before the checks, so the sleeper is killed even when the ASSERT below leaves the test
  // early.
  PrintedPidKiller grandchild(result.output);

  EXPECT_LT(elapsed, 5.0);
  EXPECT_EQ(result.status, 0);
  ASSERT_GT(grandchild.pid(), 1) << result.output;
  EXPECT_EQ(result.output, std::to_string(grandchild.pid()) + "\n");
  // Signal 0 sends nothing and only tests whether the process exists, which shows that the run did
  // not kill it.
  EXPECT_EQ(::kill(grandchild.pid(), 0), 0) << "the grandchild should still be running";
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutTimeout, ProcessRunnerGrandchildTest,
                         ::testing::Values(std::nullopt, std::optional<double>(20.0)),
                         [](const auto& info) {
                           return info.param ? std::string("Timeout") : std::string("NoTimeout");
                         });

// ---------------------------------------------------------------------------------------------
// Runs from several threads at once keep to their own child and pipe.

TEST(ProcessRunnerConcurrencyTest, ConcurrentRunsEachGetTheirOwnOutput) {
  // Both threads share this one runner, so its run method must cope with overlapping calls.
  LiveProcessRunner runner;
  constexpr int kRounds = 15;
  auto work = [&runner](const std::string& name, std::optional<double> timeout,
                        std::vector<std::string>& failures) {
    for (int round = 0; round < kRounds; ++round) {
      std::string expected = name + "-" + std::to_string(round);
      try {
        // The shell takes "sh" as $0 and the expected text as $1, then writes it to stdout and,
        // after a short pause, to stderr. Round 0 of the first thread must give "first-0first-0";
        // text from the other thread's child would show up as a mismatch. The pause makes
        // overlapping runs likely.
        ProcessExecution result = runner.run(
            "/bin/sh", {"-c", "printf '%s' \"$1\"; sleep 0.01; printf '%s' \"$1\" >&2", "sh",
                        expected},
            {{"RUNNER_NAME", name}}, timeout);
        if (result != ProcessExecution{0, expected + expected}) {
          failures.push_back(expected + " got '" + result.output + "'");
        }
      } catch (const std::exception& error) {
        // Caught here because an exception leaving a thread's function would end the whole test
        // program.
        failures.push_back(expected + " threw " + error.what());
      }
    }
  };
  std::vector<std::string> firstFailures;
  std::vector<std::string> secondFailures;
  // std::thread copies its arguments, so std::ref is needed for the failures to reach the vector
  // declared here. Each thread has its own vector, so no lock is needed.
  std::thread first(work, "first", std::nullopt, std::ref(firstFailures));
  std::thread second(work, "second", 20.0, std::ref(secondFailures));
  // Both joins must come before the vectors are read, and before the child check, which could
  // otherwise see a run still in progress.
  first.join();
  second.join();
  EXPECT_EQ(firstFailures, std::vector<std::string>{});
  EXPECT_EQ(secondFailures, std::vector<std::string>{});
  EXPECT_FALSE(hasChildren());
}

// ---------------------------------------------------------------------------------------------
// The scripted double.

TEST(ScriptedProcessRunnerTest, AnswersInOrderAndRecordsEveryCall) {
  ScriptedProcessRunner runner;
  runner.enqueue(ProcessExecution{0, "first"});
  // A queued exception takes its turn like any other answer and is thrown by the run that reaches
  // it.
  runner.enqueue(std::make_exception_ptr(ProcessExecutionTimeout()));
  runner.enqueue(ProcessExecution{113, "second"});
  EXPECT_EQ(runner.pendingAnswers(), 3u);

  EXPECT_EQ(runner.run("/bin/launchctl", {"print", "gui/501/x"}, {}, std::nullopt),
            (ProcessExecution{0, "first"}));
  EXPECT_THROW(runner.run("/usr/sbin/lsof", {"-nP"}, {}, 2.0), ProcessExecutionTimeout);
  EXPECT_EQ(runner.run("/opt/kestrel", {}, {{"KESTREL_HOME", "/h"}}, std::nullopt),
            (ProcessExecution{113, "second"}));
  EXPECT_EQ(runner.pendingAnswers(), 0u);

  // With the queue empty the double throws and makes up no answer, yet the call is still recorded,
  // as the fourth entry below shows.
  EXPECT_THROW(runner.run("/bin/extra", {"x"}, {}, std::nullopt), std::logic_error);

  std::vector<ProcessRunnerCall> expected = {
      {"/bin/launchctl", {"print", "gui/501/x"}, {}, std::nullopt},
      {"/usr/sbin/lsof", {"-nP"}, {}, 2.0},
      {"/opt/kestrel", {}, {{"KESTREL_HOME", "/h"}}, std::nullopt},
      {"/bin/extra", {"x"}, {}, std::nullopt},
  };
  EXPECT_EQ(runner.calls(), expected);
}

}  // namespace
}  // namespace tessel::platform
