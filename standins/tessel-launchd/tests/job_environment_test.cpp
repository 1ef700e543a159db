/*
 * Checks which variables a job gets to see. UserSession::from picks them through a lookup
 * function, which here reads a map instead of the real environment, and jobEnvironment then merges
 * the session with the definition's own variables. Nothing is inherited by default: what is not
 * picked or defined does not reach the job.
 */
#include "standins/tessel-launchd/job_environment.h"

#include <gtest/gtest.h>

#include "standins/common/followed_test.h"

namespace tessel::standins::launchd {
namespace {

using Variables = std::map<std::string, std::string>;

// An unset name yields nullopt, which differs from a variable that is set but empty. The lookup
// refers to the caller's map, which may be a temporary, so it is usable only during this call.
UserSession sessionFrom(const Variables& variables) {
  return UserSession::from([&variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  });
}

TEST(JobEnvironmentTest, SessionKeepsHomeAndDisplayVariablesOnly) {
  UserSession session = sessionFrom({{"HOME", "/home/ada"},
                                     {"DISPLAY", ":1"},
                                     {"WAYLAND_DISPLAY", "wayland-0"},
                                     {"XAUTHORITY", "/home/ada/.Xauthority"},
                                     {"XDG_RUNTIME_DIR", "/run/user/1000"},
                                     {"PATH", "/opt/evil"},
                                     {"LD_PRELOAD", "/opt/evil.so"}});
  EXPECT_EQ(session.home, "/home/ada");
  // The map holds no user name, so the session has to get one from elsewhere.
  EXPECT_FALSE(session.user.empty());
  EXPECT_EQ(session.displayVariables, (Variables{{"DISPLAY", ":1"},
                                                 {"WAYLAND_DISPLAY", "wayland-0"},
                                                 {"XAUTHORITY", "/home/ada/.Xauthority"},
                                                 {"XDG_RUNTIME_DIR", "/run/user/1000"}}));
}

// Only a daemon a test started hands its sanitizer options on; a user's daemon never does.
TEST(JobEnvironmentTest, SanitizerOptionsReachJobsOnlyOfADaemonThatFollowsATest) {
  Variables sanitizer{{"ASAN_OPTIONS", "log_path=/tmp/t/sanitizer/report"},
                      {"UBSAN_OPTIONS", "print_stacktrace=1"}};
  // The two sessions differ in one variable, the marker of a followed test, so that marker alone
  // decides whether the sanitizer options are kept.
  Variables user = sanitizer;
  user["HOME"] = "/home/ada";
  EXPECT_TRUE(sessionFrom(user).sanitizerVariables.empty());
  EXPECT_FALSE(jobEnvironment(sessionFrom(user), {}).contains("ASAN_OPTIONS"));

  Variables test = user;
  test[kFollowedTestVariable] = "4242";
  UserSession session = sessionFrom(test);
  EXPECT_EQ(session.sanitizerVariables, sanitizer);
  auto environment = jobEnvironment(session, {});
  EXPECT_EQ(environment.at("ASAN_OPTIONS"), "log_path=/tmp/t/sanitizer/report");
  // The marker is used up by the daemon and must not travel on to its jobs.
  EXPECT_FALSE(environment.contains(kFollowedTestVariable));
}

TEST(JobEnvironmentTest, RelativeHomeFallsBackToTheUsersHomeFolder) {
  UserSession session = sessionFrom({{"HOME", "relative"}});
  // The fallback depends on the machine, so the test asks only for an absolute path.
  EXPECT_TRUE(session.home.starts_with("/")) << session.home;
}

TEST(JobEnvironmentTest, FixedVariablesThenTheDefinitionsOwn) {
  UserSession session{.home = "/home/ada", .user = "ada", .displayVariables = {{"DISPLAY", ":1"}}};
  // Comparing the whole map also catches a variable too many. The one user name fills both LOGNAME
  // and USER.
  EXPECT_EQ(jobEnvironment(session, {}), (Variables{{"DISPLAY", ":1"},
                                                    {"HOME", "/home/ada"},
                                                    {"LOGNAME", "ada"},
                                                    {"PATH", kJobPath},
                                                    {"USER", "ada"}}));
  // The definition's EnvironmentVariables come last, so they win.
  auto environment = jobEnvironment(session, {{"PATH", "/custom"}, {"KESTREL_PORT", "42372"}});
  // PATH is set on both sides and takes the definition's value, KESTREL_PORT is added, and HOME
  // stays because the definition does not mention it.
  EXPECT_EQ(environment.at("PATH"), "/custom");
  EXPECT_EQ(environment.at("KESTREL_PORT"), "42372");
  EXPECT_EQ(environment.at("HOME"), "/home/ada");
}

}  // namespace
}  // namespace tessel::standins::launchd
