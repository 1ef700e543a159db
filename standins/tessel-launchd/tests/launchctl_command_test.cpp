/*
 * Checks the launchctl front end without a process or socket. runLaunchctl takes the arguments,
 * the caller's uid and a DaemonChannel, turns a valid command into one JSON request and renders
 * the answer as exit status, standard output and standard error. FakeDaemon stands behind the
 * channel and keeps every request, so the tests can check what was asked and also that nothing was
 * asked. readPrint reads the printed text back in the way the app does, which ties the output
 * format to its consumer.
 */
#include "standins/tessel-launchd/launchctl_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/service_management.h"
#include "standins/tessel-launchd/launchd_protocol.h"

namespace tessel::standins::launchd {
namespace {

// A daemon that records each request and answers from a table by verb.
class FakeDaemon {
 public:
  std::map<std::string, base::Json> answers;
  // When false, a request that may not start a daemon gets no answer, as if none were there.
  bool running = true;
  // Each entry pairs a request with the flag that says whether a daemon may be started for it.
  std::vector<std::pair<base::Json, bool>> requests;

  // The returned function holds a pointer to this object, so it must not outlive it. A request is
  // recorded before the running check, so one that gets no answer is still seen. A verb missing
  // from the table is simply accepted.
  DaemonChannel channel() {
    return [this](const base::Json& request, bool start) -> std::optional<base::Json> {
      requests.emplace_back(request, start);
      if (!start && !running) return std::nullopt;
      std::string verb = request.at("verb").get<std::string>();
      if (!answers.contains(verb)) return acceptedAnswer();
      return answers.at(verb);
    };
  }
};

// The uid is passed in, so the gui/501 targets work whichever user runs the tests.
constexpr uid_t kUid = 501;

// The argument "pid = 7" is bait: it is printed before the real pid, and a reader that takes the
// first pid line would report 7 if arguments were not quoted.
base::Json runningJob() {
  return {{"label", "app.tessel.test.core-v2"},
          {"path", "/A/T.app/Contents/Library/LaunchAgents/app.tessel.test.core-v2.plist"},
          {"program", "Contents/Helpers/kestrel"},
          {"arguments", {"kestrel", "pid = 7", "launch-core"}},
          {"state", "running"},
          {"pid", 4242}};
}

// The reading of print that the app does: the first "pid = " line decides, then the last
// "state = " line (both after trimming spaces and tabs).
struct PrintReading {
  std::optional<std::string> pid;
  std::optional<std::string> state;
};

PrintReading readPrint(const std::string& text) {
  PrintReading reading;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto start = line.find_first_not_of(" \t");
    // A line of blanks alone has no start to cut from, and substr would throw for npos.
    if (start == std::string::npos) continue;
    std::string trimmed = line.substr(start);
    // The offsets are the lengths of the prefixes, 6 for "pid = " and 8 for "state = ". A pid is
    // kept once found, while each later state replaces the one before.
    if (trimmed.starts_with("pid = ") && !reading.pid) reading.pid = trimmed.substr(6);
    if (trimmed.starts_with("state = ")) reading.state = trimmed.substr(8);
  }
  return reading;
}

TEST(ServiceTargetTest, ParsesOnlyGuiTargets) {
  EXPECT_EQ(parseServiceTarget("gui/501/app.tessel.core-v2"),
            (ServiceTarget{501, "app.tessel.core-v2"}));
  // The label is all that follows the uid's slash, so it may contain slashes itself.
  EXPECT_EQ(parseServiceTarget("gui/0/a/b"), (ServiceTarget{0, "a/b"}));
  // The uid has to be a plain decimal number that fits uid_t: 99999999999 is beyond the 32-bit
  // maximum of 4294967295, "5x" has a trailing letter and "-1" a sign. An empty uid or label is
  // refused as well.
  for (const char* text : {"gui/501/", "gui/501", "user/501/x", "gui/-1/x", "gui/5x/x", "gui//x",
                           "gui/99999999999/x", "app.tessel.core-v2"}) {
    EXPECT_EQ(parseServiceTarget(text), std::nullopt) << text;
  }
  EXPECT_EQ(parseDomainTarget("gui/501"), uid_t{501});
  EXPECT_EQ(parseDomainTarget("gui/501/x"), std::nullopt);
}

TEST(LaunchctlCommandTest, UnknownArgumentVectorsExit64WithoutTheDaemon) {
  // Besides unknown verbs these are known verbs in a wrong shape: too few or too many words, a
  // flag kickstart does not take, or a service target where bootstrap needs a domain.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {},
           {"load", "x.plist"},
           {"print"},
           {"print", "app.tessel.core-v2"},
           {"print", "gui/501/x", "extra"},
           {"kickstart", "-p", "gui/501/x"},
           {"kickstart", "-k"},
           {"bootstrap", "gui/501/x", "/a.plist"},
           {"list", "x"},
           {"x-shutdown", "now"},
           {"daemon"},
       }) {
    // A new fake for each row keeps the check for no requests independent of the rows before.
    FakeDaemon daemon;
    LaunchctlResult result = runLaunchctl(arguments, kUid, daemon.channel());
    EXPECT_EQ(result.exitStatus, kExitUsage) << ::testing::PrintToString(arguments);
    EXPECT_NE(result.standardError.find("usage: launchctl"), std::string::npos);
    EXPECT_TRUE(daemon.requests.empty());
  }
}

TEST(LaunchctlCommandTest, AnotherUsersDomainIsNotFound) {
  FakeDaemon daemon;
  // The uid is compared before the daemon is asked, so all three verbs end with the same status
  // and send nothing.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"print", "gui/502/x"},
                                             {"kickstart", "-k", "gui/0/x"},
                                             {"bootstrap", "gui/0", "/a.plist"}}) {
    EXPECT_EQ(runLaunchctl(arguments, kUid, daemon.channel()).exitStatus, kExitNotFound);
  }
  EXPECT_TRUE(daemon.requests.empty());
  // uid 0 is a domain like any other when it is the caller's own.
  daemon.answers["print"] = acceptedAnswer({{"job", runningJob()}});
  EXPECT_EQ(runLaunchctl({"print", "gui/0/x"}, 0, daemon.channel()).exitStatus, 0);
}

TEST(LaunchctlCommandTest, PrintShowsStateAndPidAsLaunchdDoes) {
  FakeDaemon daemon;
  daemon.answers["print"] = acceptedAnswer({{"job", runningJob()}});
  LaunchctlResult result =
      runLaunchctl({"print", "gui/501/app.tessel.test.core-v2"}, kUid, daemon.channel());
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.standardOutput.starts_with("gui/501/app.tessel.test.core-v2 = {\n"));
  // The leading line break and single tab show that the line stands on its own at the top level of
  // the block; the arguments below sit one tab deeper and in quotes.
  EXPECT_NE(result.standardOutput.find("\n\tstate = running\n"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("\n\tpid = 4242\n"), std::string::npos);
  EXPECT_NE(result.standardOutput.find("\t\t\"pid = 7\"\n"), std::string::npos);
  PrintReading reading = readPrint(result.standardOutput);
  EXPECT_EQ(reading.pid, "4242");
  EXPECT_EQ(reading.state, "running");
  // The request carries the bare label. The gui/501 part has done its work once the uid is
  // checked.
  EXPECT_EQ(daemon.requests.at(0).first,
            (base::Json{{"verb", "print"}, {"label", "app.tessel.test.core-v2"}}));
  EXPECT_TRUE(daemon.requests.at(0).second);
}

TEST(LaunchctlCommandTest, PrintWithoutAProcessHasNoPidLine) {
  for (const char* state : {"not running", "spawn scheduled"}) {
    FakeDaemon daemon;
    // Without the pid member no pid line may appear, whatever the state says.
    base::Json job = runningJob();
    job.erase("pid");
    job["state"] = state;
    job["lastTerminatingSignal"] = 9;
    // Neither an argument nor a path can pass for a pid line, even across a line break.
    job["path"] = "/A/x\n\tpid = 8\u2028pid = 9.plist";
    daemon.answers["print"] = acceptedAnswer({{"job", job}});
    LaunchctlResult result = runLaunchctl({"print", "gui/501/x"}, kUid, daemon.channel());
    EXPECT_EQ(result.exitStatus, 0);
    PrintReading reading = readPrint(result.standardOutput);
    EXPECT_EQ(reading.state, state);
    EXPECT_EQ(reading.pid, std::nullopt);
    EXPECT_NE(result.standardOutput.find("\tlast terminating signal = 9\n"), std::string::npos);
    EXPECT_NE(result.standardOutput.find("\tpath = /A/x\\x0a\\x09pid = 8\\u2028pid = 9.plist\n"),
              std::string::npos)
        << result.standardOutput;
  }
}

TEST(LaunchctlCommandTest, RefusalsCarryTheDaemonsExitStatus) {
  FakeDaemon daemon;
  daemon.answers["print"] = refusalAnswer(kExitNotFound, "Could not find service \"x\"");
  daemon.answers["bootout"] =
      refusalAnswer(kExitInProgress, "Boot-out failed: 36: Operation now in progress");
  LaunchctlResult print = runLaunchctl({"print", "gui/501/x"}, kUid, daemon.channel());
  // A refusal leaves standard output empty, puts the daemon's message plus a line break on
  // standard error and passes the daemon's status through unchanged.
  EXPECT_EQ(print, (LaunchctlResult{kExitNotFound, "", "Could not find service \"x\"\n"}));
  EXPECT_EQ(runLaunchctl({"bootout", "gui/501/x"}, kUid, daemon.channel()).exitStatus,
            kExitInProgress);
}

TEST(LaunchctlCommandTest, VerbsBecomeRequests) {
  FakeDaemon daemon;
  runLaunchctl({"kickstart", "gui/501/a"}, kUid, daemon.channel());
  runLaunchctl({"kickstart", "-k", "gui/501/a"}, kUid, daemon.channel());
  runLaunchctl({"bootout", "gui/501/a"}, kUid, daemon.channel());
  runLaunchctl({"bootstrap", "gui/501", "/A/x.plist"}, kUid, daemon.channel());
  runLaunchctl({"approve", "gui/501/a"}, kUid, daemon.channel());
  runLaunchctl({"deny", "gui/501/a"}, kUid, daemon.channel());
  std::vector<base::Json> requests;
  // All of these verbs may start a daemon, unlike x-shutdown in the next test.
  for (const auto& [request, start] : daemon.requests) {
    EXPECT_TRUE(start);
    requests.push_back(request);
  }
  // The -k flag becomes the kill member, which is sent as false when the flag is absent. bootstrap
  // names a plist instead of a label, as the job may not be known yet.
  EXPECT_EQ(requests, (std::vector<base::Json>{
                          {{"verb", "kickstart"}, {"label", "a"}, {"kill", false}},
                          {{"verb", "kickstart"}, {"label", "a"}, {"kill", true}},
                          {{"verb", "bootout"}, {"label", "a"}},
                          {{"verb", "bootstrap"}, {"plist", "/A/x.plist"}},
                          {{"verb", "approve"}, {"label", "a"}},
                          {{"verb", "deny"}, {"label", "a"}},
                      }));
}

TEST(LaunchctlCommandTest, ShutdownNeverStartsADaemonAndPrintsThePids) {
  FakeDaemon idle;
  idle.running = false;
  // No answer means that no daemon is running. That is already the wished-for state, so the result
  // is the default one without any message.
  EXPECT_EQ(runLaunchctl({"x-shutdown"}, kUid, idle.channel()), LaunchctlResult{});
  ASSERT_EQ(idle.requests.size(), 1u);
  EXPECT_FALSE(idle.requests[0].second);

  FakeDaemon busy;
  // The command is called x-shutdown but the request's verb is plain shutdown.
  busy.answers["shutdown"] = acceptedAnswer({{"pids", {12, 34}}});
  EXPECT_EQ(runLaunchctl({"x-shutdown"}, kUid, busy.channel()).standardOutput, "12\n34\n");
}

TEST(LaunchctlCommandTest, ListShowsPidStatusAndLabel) {
  FakeDaemon daemon;
  // The jobs cover the three forms of a row: a live pid with status 0, an ended job with "-" and
  // its exit status, and a killed one whose signal 9 is shown as -9.
  base::Json ended = {{"label", "b"}, {"lastExitStatus", 3}};
  base::Json killed = {{"label", "c"}, {"lastTerminatingSignal", 9}};
  daemon.answers["list"] = acceptedAnswer({{"jobs", {runningJob(), ended, killed}}});
  EXPECT_EQ(runLaunchctl({"list"}, kUid, daemon.channel()).standardOutput,
            "PID\tStatus\tLabel\n4242\t0\tapp.tessel.test.core-v2\n-\t3\tb\n-\t-9\tc\n");
}

TEST(LaunchctlCommandTest, UnreachableDaemonFailsWithItsReason) {
  // The channel reports trouble by throwing. runLaunchctl has to turn that into a failure status
  // and one prefixed line instead of letting the exception out.
  DaemonChannel broken = [](const base::Json&, bool) -> std::optional<base::Json> {
    throw platform::ServiceManagementError("tessel-launchd did not start in time.");
  };
  LaunchctlResult result = runLaunchctl({"print", "gui/501/x"}, kUid, broken);
  EXPECT_EQ(result.exitStatus, kExitFailure);
  EXPECT_EQ(result.standardError, "launchctl: tessel-launchd did not start in time.\n");
}

}  // namespace
}  // namespace tessel::standins::launchd
