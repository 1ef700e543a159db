#include "platform/system_log.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>

namespace tessel::platform {
namespace {

// One write for the whole line, so lines from several threads do not interleave.
void writeLineToStandardError(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to report a failing standard error.
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

StandardSystemLog::StandardSystemLog() {
  // A null identity makes syslog use the program's name, so no string of ours has to outlive
  // this object.
  ::openlog(nullptr, LOG_PID, LOG_USER);
}

void StandardSystemLog::log(std::string_view line) {
  writeLineToStandardError(line);
  // The line is data, never a format: a '%' in it must print as itself.
  ::syslog(LOG_NOTICE, "%s", std::string(line).c_str());
}

void CapturingSystemLog::log(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> CapturingSystemLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace tessel::platform
