/*
 * Answers questions about running processes from four sources: launchctl for a job's pid, ps for
 * children, /proc for the executable and a null signal for existence. The functions share no state
 * and each answer is a snapshot, so a process may exit or its pid be reused right afterwards.
 * Callers that need more certainty ask again.
 */
#include "internal/updateplatform/process_table.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

// The status with which launchctl says a target is not loaded.
constexpr int kNotLoadedStatus = 113;
constexpr std::string_view kPIDLinePrefix = "pid = ";
// The kernel's mark after the path of an executable whose file has been removed.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The whole text must be one number: "431" passes, "431x" and an overflowing value fail. A minus
// sign is accepted, so callers check the range themselves. `pid` may have been written even when
// the result is false.
bool parsePID(std::string_view text, pid_t& pid) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

}  // namespace

pid_t tesselLaunchdPID(const context::Context& ctx, const platform::ToolPaths& tools, const std::string& target) {
  std::string output;
  try {
    output = runTool(ctx, {tools.launchctl, {"print", target}, kInspectionToolLimit});
  } catch (const ToolFailure& failure) {
    if (failure.exitStatus == kNotLoadedStatus) return 0;
    throw base::Error(kRegistrationUninspectable);
  } catch (const std::exception&) {
    throw base::Error(kRegistrationUninspectable);
  }
  for (const std::string& rawLine : base::splitLines(output)) {
    const std::string line = base::trimBlanksAndLineBreaks(rawLine);
    // The line is trimmed first because the listing is indented. The first match decides, so "pid
    // = 431" returns 431 and later lines are not read.
    if (!line.starts_with(kPIDLinePrefix)) continue;
    pid_t pid = 0;
    if (!parsePID(std::string_view(line).substr(kPIDLinePrefix.size()), pid) || pid <= 0) {
      throw base::Error(kInvalidLaunchdPID);
    }
    return pid;
  }
  return 0;
}

std::vector<pid_t> tesselChildPIDs(const context::Context& ctx, const platform::ToolPaths& tools, pid_t parent) {
  // The empty headings after the equals signs suppress the header row.
  const std::string output = runTool(ctx, {tools.ps, {"-axo", "pid=,ppid="}, kInspectionToolLimit});
  const std::string parentText = std::to_string(parent);
  std::vector<pid_t> children;
  for (const std::string& line : base::splitLines(output)) {
    std::vector<std::string> fields;
    // Columns are padded with spaces, so splitting leaves empty fields to drop: "  431     1"
    // becomes "431" and "1".
    for (const std::string& field : base::splitAt(line, ' ')) {
      if (!base::trimBlanksAndLineBreaks(field).empty()) fields.push_back(base::trimBlanksAndLineBreaks(field));
    }
    // Comparing whole text keeps parent 43 from matching 431. Since other rows are skipped here, a
    // malformed pid matters only on a row of this parent.
    if (fields.size() != 2 || fields[1] != parentText) continue;
    pid_t child = 0;
    if (!parsePID(fields[0], child) || child < 1) throw base::Error(kInvalidChildPID);
    children.push_back(child);
  }
  return children;
}

std::string tesselProcessExecutable(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length < 0) {
    // A process that is gone, or a zombie that no longer has an executable.
    const int code = errno == ENOENT ? ESRCH : errno;
    throw std::system_error(code, std::generic_category(), "readlink " + link);
  }
  const std::string path(buffer, static_cast<std::size_t>(length));
  // readlink cuts a long path without an error, so a completely filled buffer counts as truncated;
  // the longest accepted path is 4095 bytes.
  if (path.empty() || path.front() != '/' || path.ends_with(kDeletedSuffix) ||
      static_cast<std::size_t>(length) == sizeof buffer) {
    throw base::Error(kExecutableUnavailable);
  }
  return path;
}

bool processExists(pid_t pid) {
  // Signal 0 delivers nothing. A zombie still counts as existing, and `pid` must be positive
  // because zero and negative values address process groups.
  if (::kill(pid, 0) == 0 || errno == EPERM) return true;
  if (errno == ESRCH) return false;
  throw std::system_error(errno, std::generic_category(), "kill -0 " + std::to_string(pid));
}

}  // namespace tessel::updateplatform
