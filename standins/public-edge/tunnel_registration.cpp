/*
 * Keeps one JSON file per public host, naming the local port and the process that serves it, and
 * judges whether that process still runs. Writing, reading and removing share the same path rule,
 * so all three need the host in the same form, the one registrationHost() produces. Reading does
 * not check liveness; a caller combines readRegistration() with registrationAlive(). The start
 * time from /proc ties a record to one process even when its pid is used again.
 */
#include "standins/public-edge/tunnel_registration.h"

#include <signal.h>

#include <cerrno>
#include <sstream>

#include "base/json.h"
#include "platform/atomic_file.h"
#include "standins/common/standin_state.h"

namespace tessel::standins::edge {
namespace {

std::filesystem::path registrationFile(const std::filesystem::path& stateFolder, std::string_view host) {
  return edgeFolder(stateFolder) / "tunnels" / (std::string(host) + ".json");
}

// Fields 3 (state) and 22 (start time) of /proc/<pid>/stat.
std::optional<std::pair<char, unsigned long long>> stateAndStart(pid_t pid) {
  auto text = readStateFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold blanks and parentheses; the fields after its last ')' do not.
  std::size_t close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  char state = 0;
  fields >> state;
  std::string skipped;
  // Fields 4 to 21 lie between the state and the start time.
  for (int field = 4; field <= 21; ++field) fields >> skipped;
  unsigned long long start = 0;
  // A line that is too short makes the extraction fail, which gives none and not a start time of
  // 0, since 0 means unknown elsewhere.
  if (!(fields >> start)) return std::nullopt;
  return std::make_pair(state, start);
}

}  // namespace

std::filesystem::path edgeFolder(const std::filesystem::path& stateFolder) { return stateFolder / "public-edge"; }

std::optional<std::string> registrationHost(std::string_view hostHeader) {
  // Without a colon, find() gives npos and substr() takes the whole text.
  std::string host(hostHeader.substr(0, hostHeader.find(':')));
  for (char& c : host) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!allowed) return std::nullopt;
  }
  // Refusing a leading dot rules out ".", ".." and hidden file names.
  if (host.empty() || host.front() == '.') return std::nullopt;
  return host;
}

std::optional<unsigned long long> processStartTime(pid_t pid) {
  auto found = stateAndStart(pid);
  if (!found) return std::nullopt;
  return found->second;
}

bool registrationAlive(const TunnelRegistration& registration) {
  if (registration.pid <= 0) return false;
  // Signal 0 only tests for existence. EPERM means that the process exists but belongs to another
  // user, so it passes.
  if (::kill(registration.pid, 0) != 0 && errno != EPERM) return false;
  auto found = stateAndStart(registration.pid);
  // A zombie still answers kill(), so the state has to be read as well: 'Z' is a zombie and 'X' is
  // dead.
  if (!found || found->first == 'Z' || found->first == 'X') return false;
  return registration.startTime == 0 || registration.startTime == found->second;
}

void writeRegistration(const std::filesystem::path& stateFolder, const TunnelRegistration& registration) {
  base::Json record = {{"host", registration.host},
                       {"port", registration.port},
                       {"pid", static_cast<long long>(registration.pid)},
                       {"start_time", registration.startTime}};
  // The atomic write lets a reader see the old record or the new one, never half of one. It is not
  // synced to disk.
  platform::writeFileAtomically(registrationFile(stateFolder, registration.host), base::writeJson(record) + "\n",
                                {.mode = 0600, .syncToDisk = false, .createParents = true});
}

std::optional<TunnelRegistration> readRegistration(const std::filesystem::path& stateFolder,
                                                   std::string_view host) {
  auto text = readStateFile(registrationFile(stateFolder, host));
  if (!text) return std::nullopt;
  try {
    base::Json record = base::parseJson(*text);
    auto port = base::int64Member(record, "port");
    auto pid = base::int64Member(record, "pid");
    // The recorded host must equal the one asked for, so a file copied or renamed to another
    // host's name counts as none.
    if (!port || !pid || base::stringMember(record, "host") != std::string(host)) return std::nullopt;
    TunnelRegistration registration{std::string(host), static_cast<int>(*port), static_cast<pid_t>(*pid), 0};
    // A missing or non-integer start time leaves 0, so such a record is judged by its pid alone.
    if (record.contains("start_time") && record["start_time"].is_number_unsigned()) {
      registration.startTime = record["start_time"].get<unsigned long long>();
    }
    return registration;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void removeRegistration(const std::filesystem::path& stateFolder, std::string_view host, pid_t pid) {
  auto current = readRegistration(stateFolder, host);
  // A Tunnel that ends late must not delete the record its successor wrote for the same host.
  if (!current || current->pid != pid) return;
  // The error code overload reports a failed removal here instead of throwing.
  std::error_code ignored;
  std::filesystem::remove(registrationFile(stateFolder, host), ignored);
}

}  // namespace tessel::standins::edge
