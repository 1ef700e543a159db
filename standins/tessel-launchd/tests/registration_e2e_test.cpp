// Agents registered through the service-management client and driven with the launchctl tool,
// against a real daemon in a HOME of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/plist_writer.h"
#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/registrations.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/tessel-launchd/tests/test_bundle.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;
using platform::AgentServiceStatus;
using std::chrono::milliseconds;

// Each test gets a fresh HOME, app bundle and client. The client finds an agent by its plist file
// name (label + ".plist"), launchctl by the target built from the label, so the helpers take the
// bare label and derive the name each side needs.
class RegistrationTest : public ::testing::Test {
 protected:
  AgentServiceStatus status(const std::string& label) {
    return management_->agent(label + ".plist")->status();
  }
  void registerAgent(const std::string& label) {
    management_->agent(label + ".plist")->registerService();
  }
  void unregisterAgent(const std::string& label) {
    management_->agent(label + ".plist")->unregister();
  }
  // Exit status of print: 0 as long as the job is loaded, even when it is stopping or not running,
  // and 113 once it is not. The tests use it to tell loaded from registered, which status()
  // answers.
  int printStatus(const std::string& label) {
    return environment_.launchctl({"print", environment_.target(label)}).status;
  }
  // The pid print shows once there is one (up to 5 s).
  std::optional<pid_t> runningPid(const std::string& label) {
    // Assigned inside the predicate, so the caller gets the answer of the last poll: empty if no
    // pid showed up in time.
    std::optional<pid_t> pid;
    environment_.waitUntil([&] { return (pid = environment_.printedPid(label)).has_value(); },
                           milliseconds(10000));
    return pid;
  }
  // Compares with the state text print shows, such as "not running" or "spawn scheduled". A
  // short-lived state can pass between two polls, so a test has to make sure that it lasts.
  bool waitForState(const std::string& label, const std::string& state) {
    return environment_.waitUntil([&] { return environment_.printedState(label) == state; },
                                  milliseconds(10000));
  }
  // Reads the file on disk instead of asking the daemon, so it shows what is recorded whether or
  // not a job is loaded.
  std::vector<Registration> registrations() {
    return readRegistrations(environment_.launchdState().registrationsFile());
  }

  // Has to stay the first member: the initializers of bundle_ and management_ use it, and members
  // are built in the order of declaration and destroyed in reverse.
  testing::LaunchdTestEnvironment environment_;
  fs::path bundle_ = makeTestBundle(environment_.home());
  std::shared_ptr<platform::LaunchdServiceManagement> management_ =
      environment_.serviceManagement(bundle_);
};

TEST_F(RegistrationTest, RegisterStartsTheProgramItselfInACleanSession) {
  const std::string label = "app.tessel.test.job";
  writeTestAgent(bundle_, label);
  // A variable of the caller that must not reach the job through the daemon.
  ::setenv("TESSEL_CALLER_ONLY", "1", 1);
  // The plist is in the bundle but not yet registered. Without a plist the answer would be
  // notFound, as the first case of the refusal table shows.
  EXPECT_EQ(status(label), AgentServiceStatus::notRegistered);
  // Runs while the variable is still set, so that a daemon started by this call could inherit it;
  // the job's environment is checked for it further down.
  registerAgent(label);
  ::unsetenv("TESSEL_CALLER_ONLY");
  EXPECT_EQ(status(label), AgentServiceStatus::enabled);

  auto pid = runningPid(label);
  ASSERT_TRUE(pid);
  EXPECT_EQ(environment_.printedState(label), "running");
  // The report file belongs to the label, not to the process, so the wait is also told which pid
  // to expect.
  auto report = waitForReport(reportFile(bundle_, label), *pid);
  ASSERT_TRUE(report);
  // The exe link names the file the process really runs, so a shell or wrapper in between would
  // show up here. The link is already resolved, hence the canonical path on the other side.
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/exe"),
            fs::canonical(bundle_ / kTestJobProgram));
  EXPECT_EQ(report->at("argv"), base::Json({"test-job"}));
  // Session id and process group id equal to the pid mean that the job leads a session and a group
  // of its own, apart from those of the daemon and the test.
  EXPECT_EQ(report->at("sid"), *pid);
  EXPECT_EQ(report->at("pgid"), *pid);
  EXPECT_EQ(report->at("cwd"), "/");
  base::Json environment = report->at("environment");
  EXPECT_EQ(environment.at("HOME"), environment_.home().string());
  EXPECT_EQ(environment.at("PATH"), "/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_TRUE(environment.contains("USER"));
  EXPECT_EQ(environment.at("USER"), environment.at("LOGNAME"));
  EXPECT_EQ(environment.at("TEST_JOB_REPORT"), reportFile(bundle_, label).string());
  EXPECT_FALSE(environment.contains("TESSEL_CALLER_ONLY"));
  // An allow-list: any other variable fails the test under its own name. The display and runtime
  // variables are accepted but not required, because a machine without a desktop session need not
  // have them.
  for (const auto& [name, value] : environment.items()) {
    EXPECT_TRUE(
        (std::set<std::string>{"HOME", "USER", "LOGNAME", "PATH", "TEST_JOB_REPORT", "DISPLAY",
                               "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "ASAN_OPTIONS",
                               "UBSAN_OPTIONS"}
             .contains(name)))
        << name;
  }
  // A daemon a test started hands its jobs the sanitizer options that send reports to the
  // test's HOME.
  std::string reports = "log_path=" + (environment_.home() / "sanitizer/report").string();
  // Only the end of the value is compared, so other options may come first, but log_path has to be
  // the last one.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    ASSERT_TRUE(environment.contains(name)) << name;
    EXPECT_TRUE(environment.at(name).get<std::string>().ends_with(reports)) << environment.at(name);
  }
  // Only stdin, stdout and stderr: nothing of the daemon's leaks into a job.
  std::vector<std::string> descriptors = report->at("descriptors");
  // An assertion, because the next line indexes the list. Each entry is the descriptor number, a
  // space and what it points to.
  ASSERT_EQ(descriptors.size(), 3u) << report->at("descriptors").dump();
  EXPECT_EQ(descriptors[0], "0 /dev/null");
  // The bundle is recorded under its canonical path, so a link in the path of HOME does not make
  // the comparison fail.
  EXPECT_EQ(registrations(), (std::vector<Registration>{{label, label + ".plist",
                                                         fs::canonical(bundle_).string(), true}}));
}

TEST_F(RegistrationTest, RefusedRegistrationsRecordNothing) {
  struct Case {
    std::string name;
    std::function<void(const std::string& label)> setUp;
    base::Json knobs;
    // Text the error must contain. With nullopt the call has to return without an error and still
    // leave nothing registered, which is what the not_runnable case expects.
    std::optional<std::string> refusal;
    AgentServiceStatus before;
    AgentServiceStatus after;
  };
  fs::path elsewhere = environment_.home() / "elsewhere.plist";
  std::vector<Case> cases = {
      {"no definition",
       [](const std::string&) {},
       {},
       "is missing",
       AgentServiceStatus::notFound,
       AgentServiceStatus::notFound},
      {"linked plist",
       [&](const std::string& label) {
         // Moves a valid plist out of the bundle and leaves a link in its place. Status still
         // answers notRegistered rather than notFound, so it is the registration that turns the
         // link down.
         fs::rename(writeTestAgent(bundle_, label), elsewhere);
         fs::create_symlink(elsewhere,
                            bundle_ / "Contents/Library/LaunchAgents" / (label + ".plist"));
       },
       {},
       "symbolic link",
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
      {"BundleProgram with ..",
       [&](const std::string& label) {
         // Climbs out step by step: Contents/.. is the bundle, the next .. is the folder around
         // it, and elsewhere would lie in there.
         writeTestAgent(bundle_, label, {{"BundleProgram", "Contents/../../elsewhere"}});
       },
       {},
       "outside the app bundle",
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
      {"BundleProgram linked out",
       [&](const std::string& label) {
         // The path has no .. and looks as if it stays in the bundle; only following the link
         // shows that it ends at /usr/bin/sleep.
         fs::create_symlink("/usr/bin/sleep", bundle_ / "Contents/Helpers/sleep");
         writeTestAgent(bundle_, label, {{"BundleProgram", "Contents/Helpers/sleep"}});
       },
       {},
       "outside the app bundle",
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
      {"absolute BundleProgram",
       [&](const std::string& label) {
         // Joining paths with the / operator drops the left side when the right one is absolute,
         // so a plain join with the bundle would give /usr/bin/sleep itself.
         writeTestAgent(bundle_, label, {{"BundleProgram", "/usr/bin/sleep"}});
       },
       {},
       "outside the app bundle",
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
      {"register_error knob",
       [&](const std::string& label) { writeTestAgent(bundle_, label); },
       {{"tessel-launchd", {{"register_error", "Registration refused by policy."}}}},
       "Registration refused by policy.",
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
      {"not_runnable knob",
       [&](const std::string& label) { writeTestAgent(bundle_, label); },
       {{"tessel-launchd", {{"not_runnable", true}}}},
       std::nullopt,
       AgentServiceStatus::notRegistered,
       AgentServiceStatus::notRegistered},
  };
  int number = 0;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // The cases share one bundle and one HOME, so each gets its own label, app.tessel.test.case-1
    // to case-7. A plist or report of an earlier case then cannot be taken for that of a later
    // one.
    std::string label = "app.tessel.test.case-" + std::to_string(++number);
    test.setUp(label);
    // Written in every round, also for cases without knobs, because a knob left from the case
    // before could decide this one: register_error must not still apply when not_runnable is
    // tried.
    writeKnobs(environment_.standinStateFolder(), test.knobs);
    EXPECT_EQ(status(label), test.before);
    try {
      registerAgent(label);
      // Reached only if nothing was thrown, which is right just for a case without a refusal text.
      EXPECT_FALSE(test.refusal) << "registered";
    } catch (const platform::ServiceManagementError& error) {
      ASSERT_TRUE(test.refusal) << error.what();
      EXPECT_NE(std::string(error.what()).find(*test.refusal), std::string::npos) << error.what();
    }
    EXPECT_EQ(status(label), test.after);
    EXPECT_EQ(printStatus(label), 113);
    // Holds in every round only if none of the earlier cases left an entry either, since they all
    // share the file.
    EXPECT_TRUE(registrations().empty());
    // The job writes this file when it runs, so its absence shows that the program was not
    // started.
    EXPECT_FALSE(fs::exists(reportFile(bundle_, label)));
  }
}

TEST_F(RegistrationTest, ManualApprovalWaitsForApprove) {
  const std::string label = "app.tessel.test.job";
  writeTestAgent(bundle_, label);
  writeKnobs(environment_.standinStateFolder(), {{"tessel-launchd", {{"approval", "manual"}}}});
  registerAgent(label);
  EXPECT_EQ(status(label), AgentServiceStatus::requiresApproval);
  // The registration waits for approval, and until then the daemon has no such job loaded.
  EXPECT_EQ(printStatus(label), 113);
  // Registering again asks nothing new.
  registerAgent(label);
  EXPECT_EQ(status(label), AgentServiceStatus::requiresApproval);

  // Leaves a log line that names the approve command for the waiting agent. The last line is the
  // one checked, so nothing else may be logged in between.
  management_->openSystemSettingsLoginItems();
  auto lines = environment_.log().lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("approve " + environment_.target(label)), std::string::npos)
      << lines.back();

  // Approval does not only change the status: the job is loaded and started too, with no second
  // registration.
  EXPECT_EQ(environment_.launchctl({"approve", environment_.target(label)}).status, 0);
  EXPECT_EQ(status(label), AgentServiceStatus::enabled);
  auto pid = runningPid(label);
  ASSERT_TRUE(pid);

  // Deny changes the status at once, but the process needs time to stop. That is why the unloading
  // and the end of the pid are polled, while the status is checked directly.
  EXPECT_EQ(environment_.launchctl({"deny", environment_.target(label)}).status, 0);
  EXPECT_EQ(status(label), AgentServiceStatus::requiresApproval);
  EXPECT_TRUE(
      environment_.waitUntil([&] { return printStatus(label) == 113; }, milliseconds(10000)));
  EXPECT_TRUE(
      environment_.waitUntil([&] { return environment_.isGone(*pid); }, milliseconds(10000)));
  // Approve needs an agent that waits or is registered; an unknown label gets the same 113 as a
  // job that is not loaded.
  EXPECT_EQ(environment_.launchctl({"approve", environment_.target("app.tessel.test.none")}).status,
            113);
}

TEST_F(RegistrationTest, UnregisterReturnsAtOnceWhileTheJobIsStopping) {
  const std::string label = "app.tessel.test.stubborn";
  // The job ignores SIGTERM, so it stays in the stopping state until the 4 s of ExitTimeOut are
  // over. That gives the test time to look at it in between.
  writeTestAgent(bundle_, label,
                 {{"ProgramArguments", {"test-job", "--ignore-term"}}, {"ExitTimeOut", 4}});
  registerAgent(label);
  auto pid = runningPid(label);
  ASSERT_TRUE(pid);
  // Shows that the program is up before it is told to stop. A SIGTERM that came before the program
  // ignores it would end the job at once, and there would be no stopping state to see.
  ASSERT_TRUE(waitForReport(reportFile(bundle_, label), *pid));

  auto start = std::chrono::steady_clock::now();
  unregisterAgent(label);
  // Far below the 4 s the job takes to stop, so the call cannot have waited for the process.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1000));
  EXPECT_FALSE(environment_.isGone(*pid));
  // The registration is gone while the job is still loaded: from here on status and print give
  // different answers until the process has ended.
  EXPECT_EQ(status(label), AgentServiceStatus::notRegistered);
  auto print = environment_.launchctl({"print", environment_.target(label)});
  EXPECT_EQ(print.status, 0);
  EXPECT_NE(print.output.find("\tstate = stopping\n\tpid = " + std::to_string(*pid) + "\n"),
            std::string::npos)
      << print.output;
  EXPECT_TRUE(
      environment_.waitUntil([&] { return printStatus(label) == 113; }, milliseconds(8000)));
  auto stopped = std::chrono::steady_clock::now() - start;
  // Just under the 4 s of ExitTimeOut, measured from before the unregister call. A job killed
  // early would fall below it; the 8 s limit above catches one that is never killed.
  EXPECT_GE(stopped, milliseconds(3900));
  EXPECT_TRUE(environment_.isGone(*pid));
  EXPECT_TRUE(registrations().empty());
  // The first call removed the entry, so there is nothing left to unregister and this is an error,
  // not a silent success.
  EXPECT_THROW(unregisterAgent(label), platform::ServiceManagementError);
}

TEST_F(RegistrationTest, BootoutUnloadsButKeepsTheRegistration) {
  const std::string label = "app.tessel.test.job";
  fs::path plist = writeTestAgent(bundle_, label);
  registerAgent(label);
  auto pid = runningPid(label);
  ASSERT_TRUE(pid);
  // Unlike unregister, bootout answers only after the process has ended, so the next two checks
  // need no polling.
  EXPECT_EQ(environment_.launchctl({"bootout", environment_.target(label)}).status, 0);
  EXPECT_EQ(printStatus(label), 113);
  EXPECT_TRUE(environment_.isGone(*pid));
  // Status follows the registration and not the loaded job, so it stays enabled with nothing
  // running.
  EXPECT_EQ(status(label), AgentServiceStatus::enabled);
  EXPECT_EQ(environment_.launchctl({"bootout", environment_.target(label)}).status, 113);
  // Kickstart starts a loaded job only; it does not load one from its registration.
  EXPECT_EQ(environment_.launchctl({"kickstart", environment_.target(label)}).status, 113);

  std::string domain = "gui/" + std::to_string(::getuid());
  // Bootstrap loads from the path of the plist into the user's domain, here gui/ and the uid, such
  // as gui/1000. The job then starts again without a kickstart.
  EXPECT_EQ(environment_.launchctl({"bootstrap", domain, plist.string()}).status, 0);
  EXPECT_TRUE(runningPid(label));
  // The job is loaded by now, and loading it twice is refused with 5 rather than accepted as
  // already done.
  EXPECT_EQ(environment_.launchctl({"bootstrap", domain, plist.string()}).status, 5);
}

TEST_F(RegistrationTest, KickstartKeepsOrReplacesTheProcess) {
  const std::string label = "app.tessel.test.job";
  // Without RunAtLoad the job is loaded but idle, so the first process can come only from
  // kickstart.
  writeTestAgent(bundle_, label, {{"RunAtLoad", false}});
  registerAgent(label);
  EXPECT_EQ(environment_.printedState(label), "not running");
  EXPECT_EQ(environment_.launchctl({"kickstart", environment_.target(label)}).status, 0);
  // kickstart answers once the process exists.
  auto first = environment_.printedPid(label);
  ASSERT_TRUE(first);
  EXPECT_EQ(environment_.launchctl({"kickstart", environment_.target(label)}).status, 0);
  // A plain kickstart of a running job succeeds and leaves its process alone.
  EXPECT_EQ(environment_.printedPid(label), first);
  // With -k the running process is replaced. The answer comes after the old one has gone and the
  // new one exists, so both pids can be checked straight away.
  EXPECT_EQ(environment_.launchctl({"kickstart", "-k", environment_.target(label)}).status, 0);
  auto second = environment_.printedPid(label);
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_TRUE(environment_.isGone(*first));
}

TEST_F(RegistrationTest, KeptAliveJobIsRespawnedAfterItsThrottle) {
  const std::string label = "app.tessel.test.kept";
  writeTestAgent(bundle_, label, {{"KeepAlive", true}, {"ThrottleInterval", 1}});
  registerAgent(label);
  auto first = runningPid(label);
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitForReport(reportFile(bundle_, label), *first));
  ::kill(*first, SIGKILL);
  // The throttle counts from the spawn, so killing the job soon after its first report leaves the
  // rest of that second in which the scheduled state can be seen.
  EXPECT_TRUE(waitForState(label, "spawn scheduled"));
  EXPECT_EQ(environment_.printedPid(label), std::nullopt);
  std::optional<pid_t> second;
  // While the respawn is pending print shows no pid, so the predicate asks for a value first and
  // then for one that differs from the killed process.
  EXPECT_TRUE(environment_.waitUntil(
      [&] { return (second = environment_.printedPid(label)) && second != first; },
      milliseconds(10000)));
  EXPECT_TRUE(waitForReport(reportFile(bundle_, label), *second));
  auto list = environment_.launchctl({"list"});
  // A line of list holds the pid, the last status and the label, with tabs between them. An end by
  // signal shows as the negative signal number: SIGKILL gives -9, next to the pid of the new
  // process.
  EXPECT_NE(list.output.find(std::to_string(*second) + "\t-9\t" + label), std::string::npos)
      << list.output;
}

TEST_F(RegistrationTest, JobThatEndsOnItsOwnRestsWithItsExitCode) {
  const std::string label = "app.tessel.test.once";
  writeTestAgent(bundle_, label, {{"ProgramArguments", {"test-job", "--exit", "3"}}});
  registerAgent(label);
  // A job that ended and is not to be respawned stays loaded, so print still answers 0 and can
  // tell the exit code.
  EXPECT_TRUE(waitForState(label, "not running"));
  auto print = environment_.launchctl({"print", environment_.target(label)});
  EXPECT_EQ(print.status, 0);
  EXPECT_NE(print.output.find("\tlast exit code = 3\n"), std::string::npos) << print.output;
  EXPECT_EQ(environment_.printedPid(label), std::nullopt);
}

TEST_F(RegistrationTest, StandardOutputGoesToItsPrivateFile) {
  const std::string label = "app.tessel.test.job";
  // One path starts with ~ and is expected under the test's HOME, the other is absolute and used
  // as it is.
  writeTestAgent(bundle_, label,
                 {{"StandardOutPath", "~/Library/Logs/Test/out.log"},
                  {"StandardErrorPath", (environment_.home() / "err.log").string()}});
  registerAgent(label);
  auto pid = runningPid(label);
  ASSERT_TRUE(pid);
  fs::path out = environment_.home() / "Library/Logs/Test/out.log";
  // A file that does not exist yet reads as empty text, so polling may begin before the job has
  // written anything.
  auto contains = [](const fs::path& file, const std::string& text) {
    std::ifstream in(file);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
  };
  EXPECT_TRUE(environment_.waitUntil(
      [&] { return contains(out, "test-job " + std::to_string(*pid)); }, milliseconds(10000)));
  EXPECT_TRUE(environment_.waitUntil(
      [&] {
        return contains(environment_.home() / "err.log", "test-job-error " + std::to_string(*pid));
      },
      milliseconds(10000)));
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  // Owner read and write only: what a job prints must not be readable by other users.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(RegistrationTest, LaunchctlKnobReplacesOneVerbsAnswer) {
  base::Json knobs;
  // Knobs are keyed by program and then by verb, so this one replaces the answer to kickstart and
  // leaves print as it is.
  knobs["launchctl"]["kickstart"] = {{"exit", 5}, {"output", "kickstart refused\n"}};
  writeKnobs(environment_.standinStateFolder(), knobs);
  auto kickstart = environment_.launchctl({"kickstart", environment_.target("app.tessel.test.x")});
  EXPECT_EQ(kickstart.status, 5);
  EXPECT_EQ(kickstart.output, "kickstart refused\n");
  // The replaced answer comes from the tool itself, without a daemon being started for it.
  EXPECT_EQ(environment_.daemonPid(), std::nullopt);
  // Other verbs still reach the daemon.
  EXPECT_EQ(printStatus("app.tessel.test.x"), 113);
  auto calls = recordedCalls(environment_.standinStateFolder());
  // Kickstart is recorded once, by the tool that answered it, while print reached the daemon and
  // is recorded there as well. An assertion, because the entries are indexed below.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].at("program"), "launchctl");
  EXPECT_EQ(calls[0].at("argv"),
            base::Json({"kickstart", environment_.target("app.tessel.test.x")}));
  EXPECT_EQ(calls[2].at("program"), "tessel-launchd");
  // The tool records the full target it was given, the daemon only the label, so the domain part
  // has been taken off on the way.
  EXPECT_EQ(calls[2].at("argv"), base::Json({"print", "app.tessel.test.x"}));
}

TEST_F(RegistrationTest, UnknownArgumentVectorExits64) {
  // The verb load is not among those the tool takes, so it prints its usage and exits with 64.
  auto result = environment_.launchctl({"load", "-w", "x.plist"});
  EXPECT_EQ(result.status, 64);
  EXPECT_NE(result.output.find("usage: launchctl"), std::string::npos);
  // Refused before any daemon is asked: none was started.
  EXPECT_EQ(environment_.daemonPid(), std::nullopt);
}

}  // namespace
}  // namespace tessel::standins::launchd
