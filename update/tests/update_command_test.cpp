/*
 * Checks how an update command's output is turned into progress events, warnings and a log. The
 * first part feeds raw bytes to the line decoder and compares what comes out. The second starts
 * /bin/sh through runUpdateProcess: JSON lines on standard output reach the callback as events,
 * while standard error, followed by the warnings for bad lines, makes up both the returned output
 * and update.log. Other tests cover file modes, the child's environment and descriptors, a
 * background process that keeps the output open, and errors that keep a command from starting.
 */
#include "update/update_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "base/testing/case_name.h"
#include "base/testing/file_checks.h"
#include "base/testing/temporary_folder.h"
#include "config/validation_error.h"
#include "platform/file_descriptor.h"
#include "update/messages.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Event = UpdateProgressEvent;

// ---------------------------------------------------------------------------------------------
// The progress stream, decoded from the bytes the pipe held.

struct StreamCase {
  std::string name;
  std::string bytes;
  std::vector<Event> events;
  // The warnings, each only up to the length given here (the decoder's own words may follow).
  std::vector<std::string> warningStarts;
};

// Sets the stage alone, so comparisons with decoded stage lines rely on the event's defaults being
// schema 1 and type stage.
Event stageEvent(Event::Stage stage) {
  Event event;
  event.stage = stage;
  return event;
}

Event fullEvent() {
  Event event;
  event.type = Event::Type::progress;
  event.stage = Event::Stage::updatingSkills;
  event.currentVersion = "1.0.0";
  event.targetVersion = "1.1.0";
  event.asset = "Tessel.dmg";
  event.bytes = 5;
  // This is 2^53 + 1, which a double cannot hold: a count that passed through floating point would
  // come back as 9007199254740992 and fail the comparison.
  event.totalBytes = 9007199254740993;
  event.error = "none";
  return event;
}

const std::string kChecking = R"({"schema_version":1,"type":"stage","stage":"checking"})";
const std::string kRestarting = R"({"schema_version":1,"type":"stage","stage":"restarting"})";
const std::string kUndecodable(kUndecodableProgressWarning);

class ProgressStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(ProgressStreamTest, DeliversUsableEventsAndWarnsOfTheRest) {
  // The decoder consumes this buffer in place. A last line without a line feed counts as complete,
  // so nothing may remain.
  std::string pending = GetParam().bytes;
  std::vector<Event> events;
  std::vector<std::string> warnings;
  consumeUpdateProgressLines(pending, [&](const Event& event) { events.push_back(event); },
                             warnings);

  EXPECT_TRUE(pending.empty());
  EXPECT_EQ(events, GetParam().events);
  ASSERT_EQ(warnings.size(), GetParam().warningStarts.size()) << ::testing::PrintToString(warnings);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    const std::string& start = GetParam().warningStarts[i];
    EXPECT_EQ(warnings[i].substr(0, start.size()), start);
    // A warning must stay on one line even if the bad value holds a line feed, as one of the type
    // values below does once its JSON escape is decoded.
    EXPECT_EQ(warnings[i].find('\n'), std::string::npos);
  }
}

// Null counts as absent for the optional fields, but type must have a value. Blank lines are
// skipped silently, and a bad line leaves its neighbours intact. A whole-number schema other than
// 1 has its own warning; a missing, quoted or fractional one is just undecodable. A total_bytes of
// 2^64 - 1 is refused rather than wrapped. The last case has 13 bad lines, hence 13 warnings.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressStreamTest,
    ::testing::Values(
        StreamCase{"second event without a final line feed", kChecking + "\n" + kRestarting,
                   {stageEvent(Event::Stage::checking), stageEvent(Event::Stage::restarting)},
                   {}},
        StreamCase{"empty line between two events", kChecking + "\n\n" + kRestarting + "\n",
                   {stageEvent(Event::Stage::checking), stageEvent(Event::Stage::restarting)},
                   {}},
        StreamCase{"nothing at all", "", {}, {}},
        StreamCase{"type outside the list between two good lines",
                   kChecking + "\n" + R"({"schema_version":1,"type":"paused"})" + "\n" +
                       kRestarting + "\n",
                   {stageEvent(Event::Stage::checking), stageEvent(Event::Stage::restarting)},
                   {kUndecodable}},
        StreamCase{"schema version 2 is dropped",
                   R"({"schema_version":2,"type":"stage","stage":"checking"})" "\n" + kRestarting,
                   {stageEvent(Event::Stage::restarting)},
                   {std::string(kUnsupportedProgressSchemaWarning) + "2"}},
        StreamCase{"every field decoded",
                   R"({"schema_version":1,"type":"progress","stage":"updating_skills",)"
                   R"("current_version":"1.0.0","target_version":"1.1.0","asset":"Tessel.dmg",)"
                   R"("bytes":5,"total_bytes":9007199254740993,"error":"none"})",
                   {fullEvent()},
                   {}},
        StreamCase{"nulls and unknown keys accepted",
                   R"({"schema_version":1,"type":"completed","stage":null,"bytes":null,)"
                   R"("asset":null,"error":null,"extra":{"nested":[1,2]},"phase":"x"})",
                   {Event{1, Event::Type::completed, {}, {}, {}, {}, {}, {}, {}}},
                   {}},
        StreamCase{"undecodable lines, one warning each",
                   "not json\n[1]\n"
                   R"({"type":"stage"})" "\n"
                   R"({"schema_version":"1","type":"stage"})" "\n"
                   R"({"schema_version":1.5,"type":"stage"})" "\n"
                   R"({"schema_version":1,"type":"stage","stage":"sleeping"})" "\n"
                   R"({"schema_version":1,"type":"line\nbreak"})" "\n"
                   R"({"schema_version":1,"type":"stage","bytes":"5"})" "\n"
                   R"({"schema_version":1,"type":"stage","asset":7})" "\n"
                   R"({"schema_version":1,"type":"stage","total_bytes":18446744073709551615})" "\n"
                   R"({"schema_version":1})" "\n"
                   R"({"schema_version":1,"type":null})" "\n"
                   "{\"schema_version\":1,\"type\":\"stage\"} trailing\n",
                   {},
                   std::vector<std::string>(13, kUndecodable)}),
    testing::NamedCase());

TEST(ProgressLineTest, UnsupportedSchemaNamesTheNumber) {
  std::vector<std::string> warnings;
  // A negative whole number is still a readable schema, so the line is reported as unsupported,
  // not undecodable.
  decodeUpdateProgressLine(R"({"schema_version":-3,"type":"failed"})",
                           [](const Event&) { ADD_FAILURE() << "dropped events are not delivered"; },
                           warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"Unsupported Kestrel update progress schema: -3"});
}

// ---------------------------------------------------------------------------------------------
// The runner, with /bin/sh playing the Core's command.

class UpdateCommandTest : public ::testing::Test {
 protected:
  platform::ProcessExecution run(const std::string& script,
                                 const std::map<std::string, std::string>& environment = {}) {
    return runUpdateProcess("/bin/sh", {"-c", script}, environment, log_,
                            [this](const Event& event) { events_.push_back(event); });
  }

  tessel::testing::TemporaryFolder folder_;
  // Neither folder above the log is made here, so a plain run has to create both.
  fs::path log_ = folder_.path() / "support" / "logs" / "update.log";
  std::vector<Event> events_;
};

TEST_F(UpdateCommandTest, ErrorOutputAloneIsTheOutputAndTheStatusComesBack) {
  platform::ProcessExecution result = run("printf 'cannot stage\\nsecond line' >&2; exit 1");

  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, "cannot stage\nsecond line");
  EXPECT_EQ(tessel::testing::readFile(log_), result.output);
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateCommandTest, WarningsFollowTheErrorOutputEachOnItsOwnLine) {
  // Standard output carries one good event and two bad lines; standard error carries a full line
  // and then "late" without a line feed. The warnings follow the complete error output, so both
  // come after "late" although the garbage line was printed first.
  platform::ProcessExecution result = run(
      "echo '" + kChecking + "'; echo 'garbage'; echo 'staging failed' >&2; "
      "echo '{\"schema_version\":7,\"type\":\"stage\"}'; printf 'late' >&2; exit 3");

  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(events_, std::vector<Event>{stageEvent(Event::Stage::checking)});
  std::istringstream lines(result.output);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), 3u) << result.output;
  EXPECT_EQ(all[0], "staging failed");
  // Nothing is put between "late" and the first warning, so they share a line. rfind from position
  // 0 is a prefix test.
  EXPECT_EQ(all[1].rfind("late" + kUndecodable, 0), 0u) << all[1];
  EXPECT_EQ(all[2], "Unsupported Kestrel update progress schema: 7");
  EXPECT_EQ(result.output.back(), '\n');
  EXPECT_EQ(tessel::testing::readFile(log_), result.output);
}

TEST_F(UpdateCommandTest, AnEventSplitAcrossTwoWritesIsDecodedOnceWhole) {
  // The first write stops inside the word "stage", and the pause gives a reader time to see that
  // half alone. Decoding the halves separately would give warnings, which the empty output rules
  // out.
  platform::ProcessExecution result = run(
      "printf '{\"schema_version\":1,\"type\":\"sta'; sleep 0.3; "
      "printf 'ge\",\"stage\":\"installing\"}\\n'");

  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(events_, std::vector<Event>{stageEvent(Event::Stage::installing)});
  EXPECT_EQ(result.output, "");
}

TEST_F(UpdateCommandTest, ASecondRunLeavesOnlyItsOwnText) {
  // The longer text comes first because a log overwritten from the start without being truncated
  // would keep its tail.
  run("echo 'first run, a much longer text than the second' >&2; echo bad");
  platform::ProcessExecution second = run("printf 'second' >&2");

  EXPECT_EQ(second.output, "second");
  EXPECT_EQ(tessel::testing::readFile(log_), "second");
}

TEST_F(UpdateCommandTest, TheFolderBecomesOwnerOnlyAndTheLog0600) {
  fs::create_directories(log_.parent_path());
  // The folder and file start with wider modes. A mode passed when opening a file applies just to
  // a newly created one, so an existing log has to be narrowed explicitly.
  fs::permissions(log_.parent_path(), fs::perms(0755));
  tessel::testing::writeFile(log_, "old text", 0644);

  EXPECT_EQ(run("exit 0").output, "");
  EXPECT_EQ(tessel::testing::modeOf(log_.parent_path()), 0700u);
  EXPECT_EQ(tessel::testing::modeOf(log_), 0600u);
}

TEST_F(UpdateCommandTest, MissingFoldersAreMadeOwnerOnly) {
  run("exit 0");
  EXPECT_EQ(tessel::testing::modeOf(log_.parent_path()), 0700u);
  EXPECT_EQ(tessel::testing::modeOf(log_), 0600u);
}

TEST_F(UpdateCommandTest, TheEnvironmentIsLaidOverTheAppsAndNoOtherDescriptorIsPassed) {
  ::setenv("TESSEL_UPDATE_COMMAND_TEST_INHERITED", "kept", 1);
  ::setenv("TESSEL_UPDATE_COMMAND_TEST_GIVEN", "inherited", 1);
  // Far above what the shell opens itself, and not close-on-exec.
  platform::FileDescriptor open(::fcntl(STDIN_FILENO, F_DUPFD, 70));
  ASSERT_TRUE(open);
  std::string fd = std::to_string(open.get());

  // $$ is the pid of the script's own shell even inside the command substitution, so the listing
  // shows what that shell holds, not what ls has open. This needs Linux's /proc.
  platform::ProcessExecution result =
      run("printf '%s %s %s' \"$TESSEL_UPDATE_COMMAND_TEST_INHERITED\" "
          "\"$TESSEL_UPDATE_COMMAND_TEST_GIVEN\" \"$(ls /proc/$$/fd | tr '\\n' ' ')\" >&2",
          {{"TESSEL_UPDATE_COMMAND_TEST_GIVEN", "given"}});

  // The two words and their spaces are 4 + 1 + 5 + 1 = 11 characters; the rest is the descriptor
  // list. "given" here shows that the passed value replaced the inherited one.
  ASSERT_EQ(result.output.substr(0, 11), "kept given ") << result.output;
  std::istringstream descriptors(result.output.substr(11));
  std::vector<std::string> seen;
  for (std::string entry; descriptors >> entry;) seen.push_back(entry);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), fd), 0) << result.output;
  // Descriptor 1 must be listed, which proves that the listing worked and that the absence of the
  // other number means something.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "1"), 1) << result.output;
}

TEST_F(UpdateCommandTest, AGrandchildHoldingTheOutputDoesNotHoldTheRun) {
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's output, so waiting for end of file would take 60
  // seconds. The run has to end with the shell itself and still deliver the event written before
  // that.
  platform::ProcessExecution result =
      run("echo '" + kChecking + "'; sleep 60 & printf '%s' $! >&2; exit 0");
  auto elapsed = std::chrono::steady_clock::now() - start;

  pid_t grandchild = 0;
  std::istringstream(result.output) >> grandchild;
  // Guards the signals below: pid 0 would address the test's own process group, and 1 is the init
  // process.
  ASSERT_GT(grandchild, 1) << result.output;
  // The sleep is not a direct child, so waitpid cannot be used on it. A pidfd taken before the
  // kill stays tied to this process and becomes readable when it ends.
  platform::FileDescriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, grandchild, 0)));
  bool stillRunning = ::kill(grandchild, 0) == 0;
  ::kill(grandchild, SIGKILL);
  pollfd ended{pidfd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "the grandchild should be gone";

  EXPECT_TRUE(stillRunning);
  EXPECT_LT(elapsed, 10s);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(events_, std::vector<Event>{stageEvent(Event::Stage::checking)});
}

TEST_F(UpdateCommandTest, ALogThatCannotBeCreatedIsAValidationError) {
  struct Case {
    const char* name;
    void (*arrange)(const fs::path& log);
  };
  const Case cases[] = {
      {"a folder in its place", [](const fs::path& log) { fs::create_directories(log); }},
      {"a link in its place",
       [](const fs::path& log) {
         fs::create_directories(log.parent_path());
         // The link's target does not exist: opening the log through the link would create
         // "elsewhere", which the last check looks for.
         fs::create_symlink(log.parent_path() / "elsewhere", log);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_.path() / "support");
    c.arrange(log_);
    try {
      run("echo ran >&2");
      ADD_FAILURE() << "the run should not start";
    } catch (const config::ValidationError& error) {
      EXPECT_EQ(error.message, kUnableToCreateUpdateLog);
    }
    EXPECT_FALSE(fs::exists(log_.parent_path() / "elsewhere"));
  }
}

TEST_F(UpdateCommandTest, FolderAndStartErrorsPassOnUnchanged) {
  // A plain file where a folder is needed makes the folder step fail, and that error is not turned
  // into a ValidationError.
  tessel::testing::writeFile(folder_.path() / "support", "a file where the folder goes");
  EXPECT_THROW(run("exit 0"), std::system_error);

  fs::remove(folder_.path() / "support");
  try {
    runUpdateProcess((folder_.path() / "missing-kestrel").string(), {}, {}, log_,
                     [](const Event&) {});
    ADD_FAILURE() << "the start should fail";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  // The log is created before the start is attempted, so a failed start leaves it behind, empty
  // and 0600.
  EXPECT_EQ(tessel::testing::readFile(log_), "");
  EXPECT_EQ(tessel::testing::modeOf(log_), 0600u);
}

}  // namespace
}  // namespace tessel::update
