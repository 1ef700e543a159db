// The daemon's own life: started on demand, one per state folder, detached from its caller,
// private, surviving restarts with its registrations, and taking its jobs along when it goes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/testing/file_checks.h"
#include "platform/file_descriptor.h"
#include "standins/tessel-launchd/registrations.h"
#include "standins/tessel-launchd/testing/launchd_test_environment.h"
#include "standins/tessel-launchd/tests/test_bundle.h"

namespace tessel::standins::launchd {
namespace {

namespace fs = std::filesystem;
using platform::AgentServiceStatus;
using std::chrono::milliseconds;

// The kernel separates the arguments with NUL bytes; turning them into spaces lets a caller search
// for "tessel-launchd daemon" as one phrase. A process that has ended in the meantime gives an
// empty text, which matches nothing.
std::string commandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// With the error code, a descriptor that closes between listing and reading gives an empty path
// instead of an exception.
std::string descriptorTarget(const std::string& link) {
  std::error_code error;
  return fs::read_symlink(link, error).string();
}

using tessel::testing::modeOf;

// Sends `bytes` on a connection of its own, half-closes it, and returns what comes back.
std::string exchangeRaw(const fs::path& socketPath, const std::string& bytes) {
  platform::FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // At most one byte less than the field is copied. The address was zeroed before, so the path
  // stays terminated.
  socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // MSG_NOSIGNAL turns a connection closed by the other side into an error return. Otherwise
  // SIGPIPE would end the whole test process.
  EXPECT_EQ(::send(socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::shutdown(socket.get(), SHUT_WR);
  std::string answer;
  char buffer[4096];
  // The answer may arrive in pieces, so reading goes on until the daemon closes the connection (0)
  // or an error occurs (-1).
  for (ssize_t count; (count = ::recv(socket.get(), buffer, sizeof buffer, 0)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  return answer;
}

// The processes of this home also include jobs and command-line tools, so the command line picks
// out the daemons. A set makes the comparison independent of the order in which they are found.
std::set<pid_t> daemonsOf(testing::LaunchdTestEnvironment& environment) {
  std::set<pid_t> daemons;
  for (pid_t pid : environment.processesOfThisHome()) {
    if (commandLine(pid).find("tessel-launchd daemon") != std::string::npos) daemons.insert(pid);
  }
  return daemons;
}

TEST(LaunchdDaemonTest, RacingClientsStartOneDaemon) {
  testing::LaunchdTestEnvironment environment;
  std::vector<std::thread> clients;
  // The vector has its full size before any thread starts, so each thread writes its own element
  // without a lock and no element moves.
  std::vector<std::optional<long long>> pids(8);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    clients.emplace_back([&environment, &pids, i] {
      // An exception that leaves a thread's function ends the whole program, so it is turned into
      // a test failure here.
      try {
        base::Json answer =
            platform::LaunchdClient(environment.clientOptions()).send({{"verb", "ping"}});
        pids[i] = base::int64Member(answer, "pid");
      } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
      }
    });
  }
  // Command-line tools race alongside the library clients, because both can start a daemon on
  // demand.
  std::vector<platform::ProcessExecution> tools(3);
  std::vector<std::thread> tool_threads;
  for (auto& tool : tools) {
    tool_threads.emplace_back([&environment, &tool] { tool = environment.launchctl({"list"}); });
  }
  // The results may be read only after both groups are joined.
  for (auto& thread : clients) thread.join();
  for (auto& thread : tool_threads) thread.join();
  for (const auto& tool : tools) EXPECT_EQ(tool.status, 0) << tool.output;

  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);
  // A client that failed left its entry empty, and an empty entry does not equal the daemon's pid
  // either.
  for (const auto& pid : pids) EXPECT_EQ(pid, *daemon);
  // Starters that lost the race for the lock leave at once; only the one daemon stays.
  EXPECT_TRUE(environment.waitUntil(
      [&] { return daemonsOf(environment) == std::set<pid_t>{*daemon}; }, milliseconds(10000)))
      << ::testing::PrintToString(daemonsOf(environment));
}

TEST(LaunchdDaemonTest, DaemonLeavesItsCallersDescriptorsAndSession) {
  testing::LaunchdTestEnvironment environment;
  // This first command starts the daemon. The bare header that comes back shows that a new daemon
  // has no jobs.
  auto list = environment.launchctl({"list"});
  ASSERT_EQ(list.status, 0) << list.output;
  EXPECT_EQ(list.output, "PID\tStatus\tLabel\n");
  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);
  // A session id equal to the own pid makes the daemon a session leader, so signals from the
  // terminal of its caller do not reach it.
  EXPECT_EQ(::getsid(*daemon), *daemon);
  EXPECT_NE(::getsid(*daemon), ::getsid(0));

  std::string proc = "/proc/" + std::to_string(*daemon) + "/fd/";
  EXPECT_EQ(descriptorTarget(proc + "0"), "/dev/null");
  std::string log = environment.launchdState().logFile().string();
  EXPECT_EQ(descriptorTarget(proc + "1"), log);
  EXPECT_EQ(descriptorTarget(proc + "2"), log);
  // These are the targets of the test's own output. /dev/null is left out because the daemon
  // rightly has it as standard input, which would otherwise count as a leak.
  std::set<std::string> ours;
  for (int fd : {1, 2}) {
    std::string target = descriptorTarget("/proc/self/fd/" + std::to_string(fd));
    if (target != "/dev/null") ours.insert(target);
  }
  // Each descriptor is checked, not just the first three. An inherited pipe would stay open as
  // long as the daemon lives and keep its reader waiting for the end.
  for (const auto& entry : fs::directory_iterator(proc)) {
    EXPECT_FALSE(ours.contains(descriptorTarget(entry.path().string())))
        << "the daemon holds the test's " << descriptorTarget(entry.path().string());
  }
}

TEST(LaunchdDaemonTest, EachConnectionCarriesOneRequest) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  // The job ignores SIGTERM and has an exit time-out of one second, so a bootout takes about that
  // long. This leaves a wide window in which the second request is already waiting on the
  // connection.
  writeTestAgent(bundle, label,
                 {{"ProgramArguments", {"test-job", "--ignore-term"}}, {"ExitTimeOut", 1}});
  environment.serviceManagement(bundle)->agent(label + ".plist")->registerService();
  std::optional<pid_t> job;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (job = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  // The printed pid shows only that the process exists. Its report shows that the job itself is
  // up, so the time measured below is that of a job which resists the signal.
  ASSERT_TRUE(waitForReport(reportFile(bundle, label), *job));
  fs::path socket = environment.launchdState().socketFile();

  // The bootout answers once the job is gone, although the client half-closed and sent a second
  // line meanwhile: that line is never run.
  auto start = std::chrono::steady_clock::now();
  // Both requests leave in a single send, so the shutdown line is with the daemon before the
  // bootout is finished.
  std::string answer = exchangeRaw(
      socket, R"({"verb":"bootout","label":")" + label + "\"}\n" + R"({"verb":"shutdown"})" + "\n");
  // One line in full is expected: a second answer would make the text longer.
  EXPECT_EQ(answer, "{\"ok\":true}\n");
  // The bound is 900 instead of 1000 milliseconds to leave some slack in the timing. An answer
  // sent before the job had ended would arrive far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(900));
  EXPECT_TRUE(environment.isGone(*job));
  // A living daemon is the proof that the shutdown line was not carried out.
  EXPECT_TRUE(environment.daemonPid().has_value());

  // Text that is not JSON and a verb the daemon does not know get the same status, 64. Both are
  // answered properly, so bad input does not bring the daemon down.
  EXPECT_EQ(base::parseJson(exchangeRaw(socket, "not json\n")).at("exitStatus"), 64);
  EXPECT_EQ(base::parseJson(exchangeRaw(socket, "{\"verb\":\"load\"}\n")).at("exitStatus"), 64);
}

TEST(LaunchdDaemonTest, StateIsPrivate) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  writeTestAgent(bundle, "app.tessel.test.job");
  // Registering creates the files examined below: it starts the daemon and gives it something to
  // store.
  environment.serviceManagement(bundle)->agent("app.tessel.test.job.plist")->registerService();
  auto state = environment.launchdState();
  // The folder needs the execute bit for its owner to be entered, hence 0700, while the files in
  // it have 0600.
  EXPECT_EQ(modeOf(state.folder), 0700u);
  EXPECT_EQ(modeOf(state.registrationsFile()), 0600u);
  EXPECT_EQ(modeOf(state.socketFile()), 0600u);
  // symlink_status does not follow links, so a link to a socket elsewhere would fail here.
  EXPECT_TRUE(fs::is_socket(fs::symlink_status(state.socketFile())));
  EXPECT_EQ(modeOf(state.logFile()), 0600u);
}

TEST(LaunchdDaemonTest, LongHomeListensInAPrivateTemporaryFolder) {
  // A Unix socket path has to fit into sun_path, which holds 108 bytes on Linux. A folder name of
  // 90 characters pushes the usual socket path beyond that.
  testing::LaunchdTestEnvironment environment(std::string(90, 'h'));
  auto state = environment.launchdState();
  // This checks the premise: if the path did fit, the rest would test the ordinary case without
  // anyone noticing.
  ASSERT_FALSE(platform::fitsSocketAddress(state.socketFile()));
  EXPECT_EQ(environment.launchctl({"list"}).status, 0);
  // state.socket() gives the place where the daemon really listens, while socketFile() is the
  // place that proved too long.
  auto socket = state.socket();
  ASSERT_TRUE(socket);
  EXPECT_TRUE(socket->string().starts_with("/tmp/tessel-launchd-")) << *socket;
  EXPECT_EQ(modeOf(socket->parent_path()), 0700u);
  EXPECT_EQ(modeOf(*socket), 0600u);
  EXPECT_EQ(modeOf(state.socketLocationFile()), 0600u);
  EXPECT_EQ(environment.launchctl({"x-shutdown"}).status, 0);
  // The whole private folder has to disappear, not just the socket in it. The command may return
  // before the daemon has finished tidying up, hence the wait.
  EXPECT_TRUE(environment.waitUntil([&] { return !fs::exists(socket->parent_path()); },
                                    milliseconds(10000)));
}

TEST(LaunchdDaemonTest, RegistrationsSurviveShutdownAndRestart) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  writeTestAgent(bundle, label);
  auto agent = environment.serviceManagement(bundle)->agent(label + ".plist");
  agent->registerService();
  std::optional<pid_t> first;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (first = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);

  auto shutdown = environment.launchctl({"x-shutdown"});
  EXPECT_EQ(shutdown.status, 0);
  // The output lists the pids of the jobs that were stopped, one to a line, here the single
  // registered job.
  EXPECT_EQ(shutdown.output, std::to_string(*first) + "\n");
  // No waiting is needed for the job, because x-shutdown returns after the jobs have ended. The
  // daemon itself may take a moment longer and is waited for below.
  EXPECT_TRUE(environment.isGone(*first));
  EXPECT_TRUE(
      environment.waitUntil([&] { return environment.isGone(*daemon); }, milliseconds(10000)));
  EXPECT_FALSE(fs::exists(environment.launchdState().pidFile()));
  // With no daemon, x-shutdown has nothing to do and starts none.
  EXPECT_EQ(environment.launchctl({"x-shutdown"}).output, "");
  EXPECT_EQ(environment.daemonPid(), std::nullopt);

  // The next client starts a daemon, which loads the registration as a login does.
  EXPECT_EQ(agent->status(), AgentServiceStatus::enabled);
  auto restarted = environment.daemonPid();
  ASSERT_TRUE(restarted);
  EXPECT_NE(restarted, daemon);
  std::optional<pid_t> second;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (second = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  // A different pid shows that the job was started anew and did not outlive the first daemon.
  EXPECT_NE(second, first);
}

TEST(LaunchdDaemonTest, TerminatingTheDaemonStopsItsJobs) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  // The job starts a child of its own, so the test covers the whole process group and not just the
  // process the daemon started.
  writeTestAgent(bundle, label, {{"ProgramArguments", {"test-job", "--child"}}});
  environment.serviceManagement(bundle)->agent(label + ".plist")->registerService();
  std::optional<pid_t> job;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (job = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  auto report = waitForReport(reportFile(bundle, label), *job);
  ASSERT_TRUE(report);
  // The child's pid is known only from the job's report, since launchctl prints the job's pid
  // alone.
  pid_t child = report->at("child").get<pid_t>();
  environment.notePid(child);
  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);

  ::kill(*daemon, SIGTERM);
  EXPECT_TRUE(
      environment.waitUntil([&] { return environment.isGone(*daemon); }, milliseconds(10000)));
  // These two checks do not wait: when the daemon has exited on SIGTERM, its jobs and their
  // children must already be gone. The missing socket file shows that it also cleaned up after
  // itself.
  EXPECT_TRUE(environment.isGone(*job));
  EXPECT_TRUE(environment.isGone(child));
  EXPECT_FALSE(fs::exists(environment.launchdState().socketFile()));
}

TEST(LaunchdDaemonTest, JobsDieWithAKilledDaemon) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  // SIGKILL cannot be caught, so the daemon gets no chance to stop anything. With a job that
  // ignores SIGTERM the test also shows that its end does not depend on that signal.
  writeTestAgent(bundle, label, {{"ProgramArguments", {"test-job", "--ignore-term"}}});
  environment.serviceManagement(bundle)->agent(label + ".plist")->registerService();
  std::optional<pid_t> job;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (job = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);
  ::kill(*daemon, SIGKILL);
  // Unlike after an orderly end, the job may outlive the daemon briefly, so its end is waited for.
  EXPECT_TRUE(environment.waitUntil([&] { return environment.isGone(*job); }, milliseconds(10000)));
}

// Starts the fixture probe for `environment`'s HOME with a kept-alive agent of `bundle`, and
// returns its pid and the pid of the job it registered; its output goes to <home>/probe.log.
std::pair<pid_t, pid_t> startFixtureProbe(testing::LaunchdTestEnvironment& environment,
                                          const fs::path& bundle) {
  const std::string label = "app.tessel.test.followed";
  writeTestAgent(bundle, label, {{"KeepAlive", true}});
  std::string log = (environment.home() / "probe.log").string();
  std::vector<std::string> argv{TESSEL_LAUNCHD_FIXTURE_PROBE, environment.home().string(),
                                bundle.string(), label + ".plist"};
  // posix_spawn takes an array of char pointers closed by a null pointer. They point into the
  // strings of argv, which must therefore stay unchanged until the call is done.
  std::vector<char*> pointers;
  for (auto& word : argv) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  // The order of the actions counts: standard output is opened on the log first, then standard
  // error is made a copy of it, so both end up in the same file.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t probe = 0;
  // posix_spawn returns its error number directly, with 0 for success.
  int spawned = ::posix_spawn(&probe, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0);
  // The job's pid is not known yet, so any report for this label will do. If none comes, the
  // probe's log is added to the failure.
  auto report = waitForReport(reportFile(bundle, label));
  EXPECT_TRUE(report) << std::ifstream(log).rdbuf();
  // A job of 0 means that no report came. The caller stops on it before it sends any signal, which
  // matters because a probe pid of 0 would address the test's own process group.
  pid_t job = report ? report->at("pid").get<pid_t>() : 0;
  environment.notePid(job);
  return {probe, job};
}

// A test killed by its time-out never runs its fixture's teardown: the daemon it started (and
// with it every job) ends by itself once that test process is gone.
TEST(LaunchdDaemonTest, DaemonEndsWithTheKilledTestThatStartedIt) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  auto [probe, job] = startFixtureProbe(environment, bundle);
  ASSERT_GT(job, 0);
  auto daemon = environment.daemonPid();
  // The probe is a child of this test, so it has to be reaped after the kill. Until then it would
  // remain as a zombie and its pid would still exist.
  ASSERT_TRUE(daemon);
  ::kill(probe, SIGKILL);
  ::waitpid(probe, nullptr, 0);
  // A process that is exiting no longer shows its environment, so wait for the pids themselves.
  EXPECT_TRUE(environment.waitUntil(
      [&] {
        // Two views are combined: no process with this home is left, and the two known pids are
        // gone. The first also catches processes whose pids the test never learned.
        return environment.processesOfThisHome().empty() && environment.isGone(*daemon) &&
               environment.isGone(job);
      },
      milliseconds(5000)))
      << ::testing::PrintToString(environment.processesOfThisHome());
  // Repeating the checks one by one tells which of the two survived if the wait ran out.
  EXPECT_TRUE(environment.isGone(*daemon));
  EXPECT_TRUE(environment.isGone(job));
}

TEST(LaunchdDaemonTest, DaemonEndsWhenItsStateFolderIsRemoved) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  writeTestAgent(bundle, label, {{"KeepAlive", true}});
  environment.serviceManagement(bundle)->agent(label + ".plist")->registerService();
  auto report = waitForReport(reportFile(bundle, label));
  ASSERT_TRUE(report);
  pid_t job = report->at("pid").get<pid_t>();
  auto daemon = environment.daemonPid();
  ASSERT_TRUE(daemon);
  // No signal is sent here: the daemon has to notice by itself that its folder is gone. The
  // kept-alive job must end with it and not be respawned.
  fs::remove_all(environment.launchdState().folder);
  EXPECT_TRUE(environment.waitUntil(
      [&] { return environment.isGone(*daemon) && environment.isGone(job); }, milliseconds(5000)));
  EXPECT_TRUE(environment.isGone(*daemon));
  EXPECT_TRUE(environment.isGone(job));
}

TEST(LaunchdDaemonTest, SubreaperReapsWhatAJobLeavesBehind) {
  testing::LaunchdTestEnvironment environment;
  fs::path bundle = makeTestBundle(environment.home());
  const std::string label = "app.tessel.test.job";
  // KeepAlive makes the job one that comes back after the kill, but the throttle of 30 seconds is
  // longer than the waits of 10 seconds below, so no respawn gets in between.
  writeTestAgent(bundle, label,
                 {{"ProgramArguments", {"test-job", "--child"}},
                  {"KeepAlive", true},
                  {"ThrottleInterval", 30}});
  environment.serviceManagement(bundle)->agent(label + ".plist")->registerService();
  std::optional<pid_t> job;
  ASSERT_TRUE(environment.waitUntil(
      [&] { return (job = environment.printedPid(label)).has_value(); }, milliseconds(10000)));
  auto report = waitForReport(reportFile(bundle, label), *job);
  ASSERT_TRUE(report);
  pid_t child = report->at("child").get<pid_t>();
  environment.notePid(child);
  // The job dies; its child is left to the daemon, which ends the group and reaps it: no zombie.
  ::kill(*job, SIGKILL);
  // A zombie still has its folder in /proc, so only a missing folder proves that the process was
  // reaped and not merely killed. The same is then asked of the job itself.
  EXPECT_TRUE(environment.waitUntil([&] { return !fs::exists("/proc/" + std::to_string(child)); },
                                    milliseconds(10000)));
  EXPECT_TRUE(environment.waitUntil([&] { return !fs::exists("/proc/" + std::to_string(*job)); },
                                    milliseconds(10000)));
}

}  // namespace
}  // namespace tessel::standins::launchd
