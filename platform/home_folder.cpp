/*
 * Takes the home folder from the environment, falls back to the passwd database, and trims either
 * result the same way.
 */
#include "platform/home_folder.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace tessel::platform {
namespace {

// Stops at one character so that the root survives: "/home/a//" becomes "/home/a" and "///"
// becomes "/".
std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string passwdHome(uid_t uid) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd entry;
  struct passwd* found = nullptr;
  int error;
  // ERANGE means the entry did not fit, so the buffer doubles, as from 4096 to 8192, and the call
  // is repeated.
  while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0) throw std::system_error(error, std::generic_category(), "getpwuid_r");
  // A missing entry is no error to getpwuid_r: it returns 0 and leaves the result null.
  if (found == nullptr || found->pw_dir == nullptr) {
    throw std::system_error(ENOENT, std::generic_category(),
                            "no passwd entry for uid " + std::to_string(uid));
  }
  // pw_dir points into the local buffer; the returned string copies it before the buffer goes
  // away.
  return found->pw_dir;
}

}  // namespace

std::filesystem::path homeFolder() {
  const char* home = ::getenv("HOME");
  if (home != nullptr && home[0] == '/') return withoutTrailingSeparators(home);
  std::string fromPasswd = passwdHome(::getuid());
  if (fromPasswd.empty() || fromPasswd[0] != '/') {
    throw std::system_error(ENOENT, std::generic_category(),
                            "the passwd home folder is not absolute: " + fromPasswd);
  }
  return withoutTrailingSeparators(fromPasswd);
}

}  // namespace tessel::platform
