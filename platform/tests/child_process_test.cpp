/*
 * Runs real programs, mostly /bin/sh scripts, through runChildProcess and checks the returned
 * ChildProcessResult or the error thrown. A test usually takes a request from shell(), changes the
 * fields it is about and runs it; several suites repeat their cases over kStartWays, because both
 * ways of starting must behave alike. hasChildren() afterwards shows whether the run reaped its
 * child, so a test must leave no child of its own around. Time limits are wide on the upper side
 * to allow for a slow machine.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "base/cancellation.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "platform/tests/child_process_checks.h"

namespace tessel::platform {

// Readable failure messages; internal linkage so no other test file can clash with it.
static void PrintTo(const ChildProcessResult& result, std::ostream* out) {
  *out << "{status " << result.status << (result.signaled ? " (signal)" : "") << ", output \""
       << result.output << "\"" << (result.outputTruncated ? " (cut)" : "") << ", error \""
       << result.error << "\"" << (result.errorTruncated ? " (cut)" : "") << "}";
}

namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

// The two ways a child is started: posix_spawn, or fork and exec when a parent-death signal is
// asked for (one this test's thread never sets off).
struct StartWay {
  std::string name;
  std::optional<int> parentDeathSignal;
};

// shell() takes element 0 as its default, so the spawned way must stay first. The names become
// part of test names, where googletest accepts only letters, digits and underscores.
const std::vector<StartWay> kStartWays = {{"Spawned", std::nullopt}, {"Forked", SIGKILL}};

// googletest finds PrintTo through the argument's namespace; without it a failing case would be
// shown as raw bytes.
void PrintTo(const StartWay& way, std::ostream* out) { *out << way.name; }

// The script is the last argument here. A test that passes a path appends "sh" and then the path,
// which the script sees as $0 and $1.
ChildProcessRequest shell(const std::string& script, const StartWay& way = kStartWays[0]) {
  ChildProcessRequest request;
  request.executable = "/bin/sh";
  request.arguments = {"-c", script};
  request.parentDeathSignal = way.parentDeathSignal;
  return request;
}

using tessel::testing::readFile;

// Bytes that differ from one position to the next, so a lost or repeated chunk shows.
std::string pattern(std::size_t size) {
  // Appends counted numbers until the text is long enough, then cuts it. For a size of 5 it builds
  // "0,1,2," and cuts that to "0,1,2"; a size of 0 gives an empty text.
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
  text.resize(size);
  return text;
}

// Joins both names, as in CapturedApart_Forked, which keeps them unique across the combined cases.
template <typename Case>
std::string caseAndWayName(const ::testing::TestParamInfo<std::tuple<Case, StartWay>>& info) {
  return std::get<0>(info.param).name + "_" + std::get<1>(info.param).name;
}

// ---------------------------------------------------------------------------------------------
// Standard output and standard error.

struct OutputCase {
  std::string name;
  std::string script;
  ChildOutput::Kind output;
  ChildOutput::Kind error;
  std::string expectedOutput;
  std::string expectedError;
  // What the file both file choices append to holds afterwards; it starts as "old\n".
  std::string expectedFile = "old\n";
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class ChildOutputTest : public ::testing::TestWithParam<std::tuple<OutputCase, StartWay>> {};

TEST_P(ChildOutputTest, EachStreamGoesWhereItWasSent) {
  const auto& [c, way] = GetParam();
  testing::TemporaryFolder folder;
  const fs::path log = folder.path() / "log";
  std::ofstream(log) << "old\n";
  // Opened without close-on-exec, as another part of the app might: it must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  // A smaller number would mean that a standard stream of the test itself was closed, and the
  // leaked descriptor would then pass for one of the three the child is meant to have.
  ASSERT_GE(leaky, 3);

  ChildProcessRequest request = shell(c.script, way);
  // Both choices get the log path whatever their kind. Cases that send nothing to the file expect
  // it to hold just "old\n" afterwards, so a path used by mistake would show.
  request.output = {c.output, log};
  request.error = {c.error, log};
  ChildProcessResult result = runChildProcess(request);
  ::close(leaky);

  EXPECT_EQ(result, (ChildProcessResult{0, false, c.expectedOutput, c.expectedError}));
  EXPECT_EQ(readFile(log), c.expectedFile);
  EXPECT_FALSE(hasChildren());
}

using Out = ChildOutput::Kind;

// The scripts printing a, b and c switch streams between writes, so the expected order holds only
// if both streams reach one place as they are written. With two separate openings of one file, b
// would overwrite a unless each write went to the end. The discard cases report through the stream
// that is still captured. In the last case a descriptor leaked from the test would add a fourth
// line.
INSTANTIATE_TEST_SUITE_P(
    Streams, ChildOutputTest,
    ::testing::Combine(
        ::testing::Values(
            OutputCase{"CapturedApart", "printf out; printf err >&2", Out::captured,
                       Out::captured, "out", "err"},
            OutputCase{"ErrorMergedKeepsWriteOrder", "printf a; printf b >&2; printf c",
                       Out::captured, Out::merged, "abc", ""},
            OutputCase{"OutputAppendedToFileWithErrorMerged", "printf a; printf b >&2; printf c",
                       Out::file, Out::merged, "", "", "old\nabc"},
            OutputCase{"ErrorAppendedToFile", "printf out; printf err >&2", Out::captured,
                       Out::file, "out", "", "old\nerr"},
            OutputCase{"BothAppendedToOneFile", "printf a; printf b >&2; printf c", Out::file,
                       Out::file, "", "", "old\nabc"},
            OutputCase{"OutputDiscarded", "printf lost; echo \"$(readlink /proc/$$/fd/1)\" >&2",
                       Out::discarded, Out::captured, "", "/dev/null\n"},
            OutputCase{"ErrorDiscarded", "printf lost >&2; readlink /proc/$$/fd/2",
                       Out::captured, Out::discarded, "/dev/null\n", ""},
            OutputCase{"OnlyDescriptorsZeroToTwo", "ls /proc/$$/fd", Out::captured,
                       Out::captured, "0\n1\n2\n", ""}),
        ::testing::ValuesIn(kStartWays)),
    caseAndWayName<OutputCase>);

// ---------------------------------------------------------------------------------------------
// Standard input.

struct InputCase {
  std::string name;
  ChildInput input;
  std::string script;
  std::string expectedOutput;
};

void PrintTo(const InputCase& c, std::ostream* out) { *out << c.name; }

class ChildInputTest : public ::testing::TestWithParam<std::tuple<InputCase, StartWay>> {};

TEST_P(ChildInputTest, ChildReadsWhatItWasGiven) {
  const auto& [c, way] = GetParam();
  ChildProcessRequest request = shell(c.script, way);
  request.input = c.input;
  ChildProcessResult result = runChildProcess(request);
  EXPECT_EQ(result.status, 0);
  // Compares the size and then a plain bool, because EXPECT_EQ on the strings would print up to
  // two megabytes when they differ. The first 200 bytes are enough to see what went wrong.
  EXPECT_EQ(result.output.size(), c.expectedOutput.size());
  EXPECT_TRUE(result.output == c.expectedOutput) << result.output.substr(0, 200);
  EXPECT_FALSE(hasChildren());
}

using In = ChildInput::Kind;

// The large input is 1,048,576 bytes, 16 times the 65,536 a Linux pipe holds by default, so
// writing it all before reading would block both sides. With the empty pipe, cat ends only once
// the writing end is closed; these requests set no deadline, so a forgotten end would hang the
// test.
INSTANTIATE_TEST_SUITE_P(
    Streams, ChildInputTest,
    ::testing::Combine(
        ::testing::Values(
            InputCase{"PipedBytes", {In::piped, "line one\nline two"}, "cat", "line one\nline two"},
            // Far more than a pipe holds both ways: feeding and draining must go on together.
            InputCase{"PipedMegabyteEchoed", {In::piped, pattern(1 << 20)}, "cat",
                      pattern(1 << 20)},
            InputCase{"EmptyPipeIsEndOfFile", {In::piped, ""}, "cat; echo end", "end\n"},
            // The child closes its input unread: the write fails with EPIPE, and the SIGPIPE it
            // raises must not end this test.
            InputCase{"UnreadInputIsDropped", {In::piped, pattern(1 << 20)},
                      "exec 0<&-; sleep 0.2; echo done", "done\n"},
            InputCase{"NullDevice", {In::null, ""}, "cat; readlink /proc/$$/fd/0",
                      "/dev/null\n"}),
        ::testing::ValuesIn(kStartWays)),
    caseAndWayName<InputCase>);

TEST(ChildInputTest, InheritedInputIsTheAppsOwn) {
  struct stat own{};
  ASSERT_EQ(::fstat(STDIN_FILENO, &own), 0);
  // Device and inode numbers together identify the open file. The -L option follows the /proc link
  // to that file; without it stat would describe the link itself.
  ChildProcessResult result = runChildProcess(shell("stat -L -c %d:%i /proc/$$/fd/0"));
  EXPECT_EQ(result.output, std::to_string(own.st_dev) + ":" + std::to_string(own.st_ino) + "\n");
}

// ---------------------------------------------------------------------------------------------
// Environment, working folder, status.

std::vector<std::string> entriesOf(const std::string& nulSeparated) {
  // Splits at each NUL and drops text after the last one, which suits env -0, where each entry
  // ends with a NUL. B=2 and A=1, each followed by a NUL, give A=1 and B=2; sorting makes the
  // result independent of the order the child printed.
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t end; (end = nulSeparated.find('\0', start)) != std::string::npos;
       start = end + 1) {
    entries.push_back(nulSeparated.substr(start, end - start));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(ChildEnvironmentTest, WholeEnvironmentIsAllTheChildGets) {
  ChildProcessRequest request;
  // Runs env directly, since a shell would add variables of its own, such as PWD, to an empty
  // environment.
  request.executable = "/usr/bin/env";
  request.arguments = {"-0"};
  request.wholeEnvironment = true;
  EXPECT_EQ(runChildProcess(request).output, "");

  request.environment = {{"A", "1"}, {"B", "two words"}};
  EXPECT_EQ(entriesOf(runChildProcess(request).output),
            (std::vector<std::string>{"A=1", "B=two words"}));

  // The same variables laid over the app's keep the app's own beside them.
  request.wholeEnvironment = false;
  std::vector<std::string> overlaid = entriesOf(runChildProcess(request).output);
  // Counting to exactly one also catches a variable that was added beside an earlier entry of the
  // same name.
  EXPECT_EQ(std::count(overlaid.begin(), overlaid.end(), "A=1"), 1);
  EXPECT_EQ(std::count(overlaid.begin(), overlaid.end(), "PATH=" + std::string(::getenv("PATH"))),
            1);
}

class ChildStartTest : public ::testing::TestWithParam<StartWay> {};

TEST_P(ChildStartTest, RunsInTheGivenWorkingFolder) {
  testing::TemporaryFolder folder;
  // pwd -P prints the path with links resolved, so the expected path must be resolved too, or a
  // temporary folder reached through a link would fail the test. The space in the name shows that
  // the path arrives whole.
  const fs::path work = fs::canonical(folder.path()) / "work folder";
  fs::create_directory(work);
  ChildProcessRequest request = shell("pwd -P", GetParam());
  request.workingDirectory = work;
  EXPECT_EQ(runChildProcess(request).output, work.string() + "\n");
}

TEST_P(ChildStartTest, TellsAnExitCodeFromASignal) {
  // An ignored or blocked SIGTERM inherited by the shell would let it survive and exit 0.
  SigtermIgnoredAndBlocked callerSettings;
  EXPECT_EQ(runChildProcess(shell("kill -TERM $$; exit 0", GetParam())),
            (ChildProcessResult{SIGTERM, true, "", ""}));
  // SIGTERM is number 15 on Linux, so both runs report status 15 and only the signaled flag tells
  // them apart.
  EXPECT_EQ(runChildProcess(shell("exit 15", GetParam())), (ChildProcessResult{15, false, "", ""}));
}

TEST_P(ChildStartTest, NewSessionDetachesTheChildFromTheAppsSession) {
  // The shell prints its own pid and the session it leads or belongs to.
  const std::string script = "echo $$ $(cut -d' ' -f6 /proc/$$/stat)";
  // Field 6 of the stat file is the session id, and cutting at spaces finds it because the shell's
  // name contains none. A process that starts a session leads it, so its session id equals its
  // pid.
  ChildProcessRequest request = shell(script, GetParam());
  request.newSession = true;
  std::istringstream detached(runChildProcess(request).output);
  pid_t pid = 0;
  pid_t session = 0;
  detached >> pid >> session;
  EXPECT_GT(pid, 0);
  EXPECT_EQ(session, pid);

  std::istringstream attached(runChildProcess(shell(script, GetParam())).output);
  attached >> pid >> session;
  // Without the option the child must stay in the session this test belongs to.
  EXPECT_EQ(session, ::getsid(0));
}

INSTANTIATE_TEST_SUITE_P(Ways, ChildStartTest, ::testing::ValuesIn(kStartWays),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Failed starts: the errno of the failure, and nothing left behind.

struct StartFailureCase {
  std::string name;
  std::string executable;  // "@" is replaced by a fresh temporary folder
  std::string workingDirectory;
  int expectedErrno;
};

void PrintTo(const StartFailureCase& c, std::ostream* out) { *out << c.name; }

class ChildStartFailureTest
    : public ::testing::TestWithParam<std::tuple<StartFailureCase, StartWay>> {};

// In the forked way the working folder and the program are dealt with after the fork, so the errno
// has to travel back from the child. The caller must not be able to tell the two ways apart.
TEST_P(ChildStartFailureTest, ThrowsTheErrnoOfTheFailure) {
  const auto& [c, way] = GetParam();
  testing::TemporaryFolder folder;
  const fs::path& dir = folder.path();
  // The first file has a valid first line but no execute permission, and the second has the
  // permission but no format the kernel knows. Each can therefore fail for one reason only.
  std::ofstream(dir / "not-executable") << "#!/bin/sh\nexit 0\n";
  std::ofstream(dir / "garbage", std::ios::binary) << std::string("\x01\x02\x03 no magic", 13);
  ::chmod((dir / "garbage").c_str(), 0755);
  // Replaces a leading "@" with the folder, so "@/garbage" becomes the folder's path followed by
  // "/garbage". Other text passes through unchanged.
  auto placed = [&dir](std::string text) {
    return text.starts_with("@") ? dir.string() + text.substr(1) : text;
  };

  ChildProcessRequest request;
  request.executable = placed(c.executable);
  request.workingDirectory = placed(c.workingDirectory);
  request.parentDeathSignal = way.parentDeathSignal;
  // Asking for piped input means that a failed start also has bytes waiting that no child will
  // ever read.
  request.input = {ChildInput::Kind::piped, "input"};
  try {
    ChildProcessResult result = runChildProcess(request);
    ADD_FAILURE() << "returned status " << result.status << " instead of throwing";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), c.expectedErrno) << error.what();
  }
  EXPECT_FALSE(hasChildren());
}

// The two folder cases name a program that exists, so their errors can come only from the working
// folder.
INSTANTIATE_TEST_SUITE_P(
    Failures, ChildStartFailureTest,
    ::testing::Combine(
        ::testing::Values(
            StartFailureCase{"Missing", "@/no-such-program", "", ENOENT},
            StartFailureCase{"NotExecutable", "@/not-executable", "", EACCES},
            StartFailureCase{"NoExecutableFormat", "@/garbage", "", ENOEXEC},
            StartFailureCase{"MissingWorkingFolder", "/usr/bin/true", "@/no-such-folder", ENOENT},
            StartFailureCase{"WorkingFolderIsAFile", "/usr/bin/true", "@/garbage", ENOTDIR}),
        ::testing::ValuesIn(kStartWays)),
    caseAndWayName<StartFailureCase>);

TEST(ChildRequestTest, RefusesWhatCannotBeLaidOut) {
  // Merging sends standard error to wherever output goes, so output itself has nothing to merge
  // into.
  ChildProcessRequest mergedOutput = shell("exit 0");
  mergedOutput.output.kind = ChildOutput::Kind::merged;
  ChildProcessRequest nulInFilePath = shell("exit 0");
  // The length of 8 keeps the NUL inside the path. A C call would stop there and open /tmp/a, a
  // different file from the one asked for.
  nulInFilePath.error = {ChildOutput::Kind::file, std::string("/tmp/a\0b", 8)};
  for (const ChildProcessRequest& request : {mergedOutput, nulInFilePath}) {
    try {
      runChildProcess(request);
      ADD_FAILURE() << "started a request it should refuse";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EINVAL);
    }
  }
  EXPECT_FALSE(hasChildren());
}

// ---------------------------------------------------------------------------------------------
// Ending a child early: at the deadline or when stopped, SIGTERM, then SIGKILL after the grace.

enum class Ender { deadline, stop };

struct EndingCase {
  std::string name;
  Ender ender;
  bool childIgnoresSigterm;
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

class ChildEndingTest : public ::testing::TestWithParam<EndingCase> {};

// Which error the run threw: "timeout", "cancelled" or "none".
std::string endingOf(const ChildProcessRequest& request) {
  // Other exceptions pass through and fail the test, so a failed start is not mistaken for "none".
  try {
    runChildProcess(request);
  } catch (const ProcessExecutionTimeout&) {
    return "timeout";
  } catch (const base::CancellationError&) {
    return "cancelled";
  }
  return "none";
}

// Arranges for `ender` to end the run 150 ms after `start`; the thread that stops it, if any.
std::jthread endAfter150ms(Ender ender, ChildProcessRequest& request,
                           std::stop_source& stopSource, steady_clock::time_point start) {
  // The deadline needs no helper, so the thread returned is empty and its destructor has nothing
  // to join.
  if (ender == Ender::deadline) {
    request.deadline = start + 150ms;
    return {};
  }
  request.stop = stopSource.get_token();
  // The thread refers to the caller's stop source, which must outlive it. Callers declare the
  // source before the thread, so the thread is joined first.
  return std::jthread([&stopSource] {
    std::this_thread::sleep_for(150ms);
    stopSource.request_stop();
  });
}

TEST_P(ChildEndingTest, SigtermFirstThenSigkillAfterTheGrace) {
  const EndingCase& c = GetParam();
  testing::TemporaryFolder folder;
  const fs::path marker = folder.path() / "marker";
  // An ignored signal stays ignored across exec, so the first script becomes a sleep that only
  // SIGKILL can end. The second sleeps in the background because a shell runs a trap only after a
  // foreground command has ended, while wait is interrupted at once. Its trap ends the sleep,
  // writes the marker and exits.
  ChildProcessRequest request =
      c.childIgnoresSigterm
          ? shell("trap '' TERM; exec sleep 30")
          : shell("trap 'kill $!; echo term > \"$1\"; exit 0' TERM; sleep 30 & wait");
  request.arguments.push_back("sh");
  request.arguments.push_back(marker.string());
  // A child that honours SIGTERM gets all the time it could need, so only SIGTERM can end it.
  request.terminationGrace = c.childIgnoresSigterm ? 300ms : 30s;

  std::stop_source stopSource;
  auto start = steady_clock::now();
  std::jthread stopper = endAfter150ms(c.ender, request, stopSource, start);
  // The child that honours SIGTERM exits with 0, yet the run must still report why it was ended.
  EXPECT_EQ(endingOf(request), c.ender == Ender::deadline ? "timeout" : "cancelled");
  double elapsed = secondsSince(start);

  // The end comes 150 ms after the start, checked with 10 ms of slack. A child ignoring SIGTERM
  // also uses up the 300 ms grace, so at least 450 ms less the same slack, 0.44 s, must pass. The
  // upper limits lie well below the 30 s of the sleep and of the long grace.
  EXPECT_GE(elapsed, 0.14);
  if (c.childIgnoresSigterm) {
    EXPECT_GE(elapsed, 0.44);
    EXPECT_LT(elapsed, 5.0);
  } else {
    EXPECT_LT(elapsed, 10.0);
    EXPECT_EQ(readFile(marker), "term\n");
  }
  EXPECT_FALSE(hasChildren());
}

INSTANTIATE_TEST_SUITE_P(
    Enders, ChildEndingTest,
    ::testing::Values(EndingCase{"DeadlineEndsAChildThatHonoursSigterm", Ender::deadline, false},
                      EndingCase{"DeadlineKillsAChildIgnoringSigterm", Ender::deadline, true},
                      EndingCase{"StopEndsAChildThatHonoursSigterm", Ender::stop, false},
                      EndingCase{"StopKillsAChildIgnoringSigterm", Ender::stop, true}),
    [](const auto& info) { return info.param.name; });

// With a kill wait, the child gets SIGKILL at once: one that would honour SIGTERM never sees it,
// and the long grace does not apply.
class ChildKillWaitTest : public ::testing::TestWithParam<Ender> {};

TEST_P(ChildKillWaitTest, SendsSigkillAtOnce) {
  const Ender ender = GetParam();
  testing::TemporaryFolder folder;
  const fs::path marker = folder.path() / "marker";
  // The loop sleeps only 0.05 s at a time, so the trap would write the marker almost at once if
  // SIGTERM came first. That makes a missing marker good evidence.
  ChildProcessRequest request =
      shell("trap 'echo term > \"$1\"; exit 0' TERM; while :; do sleep 0.05; done");
  request.arguments.push_back("sh");
  request.arguments.push_back(marker.string());
  request.terminationGrace = 30s;
  request.killWait = 1s;

  std::stop_source stopSource;
  auto start = steady_clock::now();
  std::jthread stopper = endAfter150ms(ender, request, stopSource, start);
  EXPECT_EQ(endingOf(request), ender == Ender::deadline ? "timeout" : "cancelled");
  double elapsed = secondsSince(start);

  EXPECT_GE(elapsed, 0.14);
  // Less than the 1 s kill wait, so the run must return when the child dies and not sit the wait
  // out.
  EXPECT_LT(elapsed, 1.0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(hasChildren());
}

INSTANTIATE_TEST_SUITE_P(Enders, ChildKillWaitTest, ::testing::Values(Ender::deadline, Ender::stop),
                         [](const auto& info) {
                           return info.param == Ender::deadline ? "Deadline" : "Stop";
                         });

TEST(ChildEndingTest, AlreadyStoppedStartsNothing) {
  testing::TemporaryFolder folder;
  const fs::path marker = folder.path() / "marker";
  std::stop_source stopSource;
  stopSource.request_stop();
  // The script would create the marker at once, so its absence shows that no child ran.
  ChildProcessRequest request = shell("touch \"$1\"");
  request.arguments.push_back("sh");
  request.arguments.push_back(marker.string());
  request.stop = stopSource.get_token();
  EXPECT_EQ(endingOf(request), "cancelled");
  EXPECT_FALSE(fs::exists(marker));
}

TEST(ChildEndingTest, StopAfterTheChildEndedChangesNothing) {
  std::stop_source stopSource;
  ChildProcessRequest request = shell("printf done");
  request.stop = stopSource.get_token();
  request.deadline = steady_clock::now() + 30s;
  EXPECT_EQ(runChildProcess(request), (ChildProcessResult{0, false, "done", ""}));
  // The run has already returned, so a stop callback still registered on the token would fire here
  // and act on a run that no longer exists.
  stopSource.request_stop();
}

// ---------------------------------------------------------------------------------------------
// The capture limit.

struct LimitCase {
  std::string name;
  std::string script;
  std::size_t limit;
  ChildOutput::Kind error;
  ChildProcessResult expected;
};

void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class ChildCaptureLimitTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ChildCaptureLimitTest, KeepsAtMostTheLimitOfEachStream) {
  ChildProcessRequest request = shell(GetParam().script);
  request.captureLimit = GetParam().limit;
  request.error.kind = GetParam().error;
  EXPECT_EQ(runChildProcess(request), GetParam().expected);
}

// The last two values of each result are the cut flags of output and error. A stream is cut only
// when more than the limit arrives: at 4, "1234" is whole and "1234567" is not. Merged streams
// count as one, so "abcd" at a limit of 3 keeps "abc". A limit of 0 still reports that something
// was lost.
INSTANTIATE_TEST_SUITE_P(
    Limits, ChildCaptureLimitTest,
    ::testing::Values(
        LimitCase{"OutputCut", "printf 1234567; printf ab >&2", 4, Out::captured,
                  {0, false, "1234", "ab", true, false}},
        LimitCase{"ErrorCut", "printf ab; printf 1234567 >&2", 4, Out::captured,
                  {0, false, "ab", "1234", false, true}},
        LimitCase{"ExactlyTheLimitIsWhole", "printf 1234", 4, Out::captured,
                  {0, false, "1234", "", false, false}},
        LimitCase{"MergedStreamsShareOneLimit", "printf ab; printf cd >&2", 3, Out::merged,
                  {0, false, "abc", "", true, false}},
        LimitCase{"ZeroKeepsNothing", "printf x", 0, Out::captured, {0, false, "", "", true}},
        // The rest is still read, so a child printing far more runs to its end.
        LimitCase{"FloodIsDrainedToTheEnd",
                  "head -c 5000000 /dev/zero | tr '\\0' x; echo done >&2; exit 7", 10,
                  Out::captured, {7, false, "xxxxxxxxxx", "done\n", true, false}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A grandchild holding a pipe does not hold the run once the child has exited.

struct HeldPipeCase {
  std::string name;
  std::string script;
  ChildInput input;
};

void PrintTo(const HeldPipeCase& c, std::ostream* out) { *out << c.name; }

class ChildHeldPipeTest : public ::testing::TestWithParam<HeldPipeCase> {};

TEST_P(ChildHeldPipeTest, ReturnsWhenTheChildExits) {
  ChildProcessRequest request = shell(GetParam().script);
  request.input = GetParam().input;
  request.deadline = steady_clock::now() + 20s;
  auto start = steady_clock::now();
  ChildProcessResult result = runChildProcess(request);
  double elapsed = secondsSince(start);

  pid_t grandchild = 0;
  // Each script prints the grandchild's pid to just one of the two streams, so joining them finds
  // it in every case.
  std::istringstream(result.output + result.error) >> grandchild;
  // Must stop the test here: kill with pid 0 would signal this test's whole process group.
  ASSERT_GT(grandchild, 1) << result.output << result.error;
  // Signal 0 delivers nothing and only checks that the process exists. It proves that the pipe was
  // still held when the run returned.
  EXPECT_EQ(::kill(grandchild, 0), 0) << "the grandchild should still be running";
  ::kill(grandchild, SIGKILL);
  EXPECT_LT(elapsed, 5.0);
  EXPECT_EQ(result.status, 0);
}

// Each sleep inherits the shell's pipes, so end of file would come only after 30 s. The input case
// redirects 0<&0 because a shell otherwise gives a background command /dev/null as its input.
INSTANTIATE_TEST_SUITE_P(
    Pipes, ChildHeldPipeTest,
    ::testing::Values(
        HeldPipeCase{"Output", "sleep 30 & echo $!", {}},
        HeldPipeCase{"Error", "sleep 30 & echo $! >&2", {}},
        // The grandchild holds the input pipe and never reads: the feed must not wait for it.
        HeldPipeCase{"Input", "sleep 30 0<&0 & echo $!", {In::piped, pattern(1 << 20)}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// No descriptor outlives a run, whichever way it ends.

std::size_t openDescriptors() {
  // Listing the folder opens a descriptor that is counted too. It is there in both counts, so it
  // cancels out when they are compared.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"),
                                                fs::directory_iterator()));
}

TEST(ChildDescriptorTest, NoneLeftOpenOnAnyPath) {
  testing::TemporaryFolder folder;
  std::size_t before = openDescriptors();

  for (const StartWay& way : kStartWays) {
    ChildProcessRequest full = shell("cat; echo err >&2", way);
    full.input = {ChildInput::Kind::piped, "in"};
    full.error = {ChildOutput::Kind::file, folder.path() / "log"};
    EXPECT_EQ(runChildProcess(full).output, "in");

    // Copies the full request, so this start fails with an input pipe and an error file to close.
    ChildProcessRequest missing = full;
    missing.executable = (folder.path() / "missing").string();
    EXPECT_THROW(runChildProcess(missing), std::system_error);

    ChildProcessRequest late = shell("exec sleep 30", way);
    late.input = {ChildInput::Kind::piped, "in"};
    // The deadline has already passed by the time the run begins, which covers the shortest
    // possible timeout.
    late.deadline = steady_clock::now();
    EXPECT_THROW(runChildProcess(late), ProcessExecutionTimeout);

    std::stop_source stopSource;
    ChildProcessRequest stopped = late;
    // Without this the copied deadline would end the run with a timeout before the stop is
    // requested.
    stopped.deadline.reset();
    stopped.stop = stopSource.get_token();
    std::jthread stopper([&stopSource] {
      std::this_thread::sleep_for(50ms);
      stopSource.request_stop();
    });
    EXPECT_THROW(runChildProcess(stopped), base::CancellationError);
  }
  // Compared once after both start ways, so a mismatch says that something leaked but not on which
  // path.
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_FALSE(hasChildren());
}

}  // namespace
}  // namespace tessel::platform
