#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tessel::standins::launchd {

// The PATH every job starts with, whatever the daemon's own.
inline constexpr const char* kJobPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// The login session the daemon serves: what a job's environment is built from.
struct UserSession {
  // The daemon's HOME.
  std::string home{};
  // The user's login name (USER and LOGNAME).
  std::string user{};
  // DISPLAY, WAYLAND_DISPLAY, XAUTHORITY and XDG_RUNTIME_DIR, those that are set.
  std::map<std::string, std::string> displayVariables{};
  // ASAN_OPTIONS and UBSAN_OPTIONS, those that are set, when the daemon follows a test: a job's
  // sanitizer report then reaches the file the test checks.
  std::map<std::string, std::string> sanitizerVariables{};

  bool operator==(const UserSession&) const = default;

  // The session from `getenv` and the passwd entry of the real user id (the user id itself
  // when there is none).
  static UserSession from(const std::function<std::optional<std::string>(const char*)>& getenv);
  // The session of this process's environment.
  static UserSession current();
};

// A job's environment: HOME, USER, LOGNAME, the fixed PATH, the session's display and sanitizer
// variables, then the definition's EnvironmentVariables over them. Nothing else of the daemon's own
// environment reaches a job.
std::map<std::string, std::string> jobEnvironment(
    const UserSession& session, const std::map<std::string, std::string>& environmentVariables);

}  // namespace tessel::standins::launchd
