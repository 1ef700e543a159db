/*
 * Builds the environment a job starts with from a snapshot of the daemon's session.
 * UserSession::from takes the snapshot through the getter it is given, which current binds to the
 * process's real environment. jobEnvironment then layers the snapshot, the fixed values and the
 * definition's own variables, with a later assignment replacing an earlier one.
 */
#include "standins/tessel-launchd/job_environment.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "platform/home_folder.h"
#include "standins/common/followed_test.h"

namespace tessel::standins::launchd {
namespace {

constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                                             "XDG_RUNTIME_DIR"};

std::string loginName() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  // ERANGE means that the buffer was too small, so it doubles, say from 4096 to 8192, until the
  // entry fits. pw_name points into this buffer; returning it as a string copies the text before
  // the buffer goes.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(::getuid());
}

}  // namespace

UserSession UserSession::from(
    const std::function<std::optional<std::string>(const char*)>& getenv) {
  UserSession session;
  auto home = getenv("HOME");
  // An empty or relative HOME is treated like an unset one.
  session.home =
      home && !home->empty() && home->front() == '/' ? *home : platform::homeFolder().string();
  session.user = loginName();
  for (const char* name : kDisplayVariables) {
    if (auto value = getenv(name)) session.displayVariables[name] = *value;
  }
  if (getenv(kFollowedTestVariable)) {
    for (const char* name : kSanitizerVariables) {
      if (auto value = getenv(name)) session.sanitizerVariables[name] = *value;
    }
  }
  return session;
}

UserSession UserSession::current() {
  return from([](const char* name) -> std::optional<std::string> {
    const char* value = ::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

std::map<std::string, std::string> jobEnvironment(
    const UserSession& session, const std::map<std::string, std::string>& environmentVariables) {
  std::map<std::string, std::string> environment = session.displayVariables;
  environment.insert(session.sanitizerVariables.begin(), session.sanitizerVariables.end());
  environment["HOME"] = session.home;
  environment["USER"] = session.user;
  environment["LOGNAME"] = session.user;
  environment["PATH"] = kJobPath;
  // Applied last, so a definition can replace even HOME or PATH: PATH=/opt/bin leaves nothing of
  // kJobPath.
  for (const auto& [name, value] : environmentVariables) environment[name] = value;
  return environment;
}

}  // namespace tessel::standins::launchd
