/*
 * Locks the services' state file for an update once the runtime proves idle, and undoes the lock
 * when the update is dropped. The freeze takes snapshots of status and pids, writes a locked
 * record, then asks a running Core over loopback HTTP whether it is locked and idle; a refusal
 * there puts the file back. The returned record carries the old pids for the later exit check and
 * the two registration flags for the restore. Freeze and restore meet in the record file, so both
 * need the same paths.
 */
#include "update/runtime_freeze.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "base/json.h"
#include "base/paths.h"
#include "config/deployment_metadata.h"
#include "config/private_files.h"
#include "config/service/loopback_url.h"
#include "platform/main_bundle.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

namespace fs = std::filesystem;
using Kind = TesselUpdateError::Kind;

// The status answer is a small object; anything longer is not one.
constexpr std::uint64_t kRuntimeStatusMaxBytes = 16384;

// A bundle whose property list is missing or invalid yields an empty value, so the freeze goes on
// with a record that names no commit.
std::optional<std::string> bundleSourceCommit(const config::AppPaths& paths) {
  try {
    return config::TesselDeploymentMetadata::parse(
               platform::makeBundleAt(paths.appBundle)->infoDictionary())
        .sourceCommit;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The record at `file` when it may be taken over by this freeze: schema 1, not locked, written
// by this product. Reader and decoder errors pass on; any other record is busy.
DesktopUpdateServiceState reusableRecord(const fs::path& file, const config::AppPaths& paths) {
  DesktopUpdateServiceState record =
      decodeUpdateServiceState(config::TesselPrivateFiles::readPrivate(file));
  // A record without the lock field counts as unlocked. A locked one is refused, since the update
  // that wrote it may not have ended.
  if (record.schemaVersion != 1 || record.updateLocked.value_or(false) ||
      record.productNamespace != paths.productIdentity.productNamespace)
    throw TesselUpdateError(Kind::busy);
  return record;
}

// Values of a reused record win over the present ones, because what an earlier update left running
// need not be what has to be restored. Pids and commit fall back one by one: with a reused
// oldCorePID of 812, no oldTunnelPID and a current tunnel pid of 990, the new record holds 812 and
// 990.
DesktopUpdateServiceState lockedRecord(const std::optional<DesktopUpdateServiceState>& reused,
                                       const services::ServiceStatus& status,
                                       const services::ServiceProcessIDs& pids,
                                       UpdateServices& services, const config::AppPaths& paths) {
  const bool reuse = reused.has_value();
  return {.schemaVersion = 1,
          .coreEnabled = reuse ? reused->coreEnabled : status.coreRegistered,
          .tunnelEnabled = reuse ? reused->tunnelEnabled : services.tunnelRegistered(),
          .productNamespace = paths.productIdentity.productNamespace,
          .sourceCommit = reuse && reused->sourceCommit ? reused->sourceCommit
                                                        : bundleSourceCommit(paths),
          .updateLocked = true,
          .oldCorePID = reuse && reused->oldCorePID ? reused->oldCorePID : pids.core,
          .oldTunnelPID = reuse && reused->oldTunnelPID ? reused->oldTunnelPID : pids.tunnel};
}

// A JSON boolean, or the number 1 or 0; nothing else reads as a flag.
std::optional<bool> statusFlag(const base::Json& object, std::string_view key) {
  if (std::optional<bool> value = base::boolMember(object, key)) return value;
  std::optional<std::int64_t> number = base::int64Member(object, key);
  if (number == 1) return true;
  if (number == 0) return false;
  return std::nullopt;
}

// The Core says it holds the update lock and runs nothing. The key goes only to a loopback
// host, and the answer to any redirect is taken as it is.
bool coreLockedAndIdle(const services::ServiceStatus& status, const UpdateSettings& settings) {
  if (!status.configuration) return false;
  const config::ServiceConfiguration& configuration = *status.configuration;
  std::string host = configuration.healthHost();
  // Checked before the request is built, so the bearer token never goes into a request for another
  // host.
  if (!isLoopbackAddress(host)) return false;
  std::optional<std::string> url = config::loopbackURL(host, configuration.port, kRuntimeStatusPath);
  if (!url) return false;
  net::HttpRequest request;
  request.url = *url;
  request.headers = {{"Authorization", "Bearer " + configuration.authToken}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      settings.timings.runtimeStatusTimeout);
  request.maxBodyBytes = kRuntimeStatusMaxBytes;
  // An exception from the request or the parser counts as not idle: the freeze needs a positive
  // answer, not the absence of a bad one.
  try {
    net::HttpResponse response = settings.loopbackHTTP->data(request);
    if (response.status != 200) return false;
    base::Json answer = base::parseJson(response.body);
    // Both flags must be present. An empty result equals neither true nor false, so an answer
    // without active_work is refused like one that reports work.
    return answer.is_object() && statusFlag(answer, "update_locked") == true &&
           statusFlag(answer, "active_work") == false;
  } catch (const std::exception&) {
    return false;
  }
}

// Puts the file back as the freeze found it; its own failures are dropped, the refusal is what
// the caller reports.
void undoFreeze(const fs::path& file, const std::optional<DesktopUpdateServiceState>& reused) {
  // Dropping the error here keeps the caller's busy error from being replaced by a file error.
  try {
    if (reused) {
      writeUpdateServiceState(*reused, file);
    } else {
      fs::remove(file);
    }
  } catch (const std::exception&) {
  }
}

// Whether `pid` certainly names no process: kill(pid, 0) answers ESRCH.
bool processGone(std::int64_t pid) {
  // kill() takes 0 and negative numbers as process groups, and the cast would cut larger ones:
  // with a 32-bit pid_t, 4294967297 would become pid 1. Such values prove nothing, so they count
  // as not gone.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

bool isLoopbackAddress(std::string_view host) {
  std::string text(host);
  // The length check keeps a lone bracket from making size() - 2 wrap around. "[::1]" becomes
  // "::1"; "[]" becomes empty text, which neither parse accepts.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

DesktopUpdateServiceState freezeIdleRuntime(UpdateServices& services,
                                            const config::AppPaths& paths,
                                            bool reusePendingJournal,
                                            const UpdateSettings& settings) {
  config::TesselPrivateFiles::createPrivateDirectory(paths.applicationSupportDirectory());
  const fs::path file = paths.updateServiceStateFile();
  std::optional<DesktopUpdateServiceState> reused;
  if (base::somethingAt(file)) {
    if (!reusePendingJournal) throw TesselUpdateError(Kind::needsAttention);
    reused = reusableRecord(file, paths);
  }
  services::ServiceStatus status = services.status();
  // Refused before anything is written, so there is nothing to undo.
  if (status.localConnectionInUse) throw TesselUpdateError(Kind::busy);
  services::ServiceProcessIDs pids = services.processIDs();
  DesktopUpdateServiceState record = lockedRecord(reused, status, pids, services, paths);
  // The lock is on disk before the Core is asked, because the answer must already report it.
  writeUpdateServiceState(record, file);
  // A Core that is not running cannot be asked; the absence of a Core pid stands in for its
  // answer.
  bool idle = status.coreRunning ? coreLockedAndIdle(status, settings) : !pids.core.has_value();
  if (!idle) {
    undoFreeze(file, reused);
    throw TesselUpdateError(Kind::busy);
  }
  return record;
}

void requireOldProcessesExited(const DesktopUpdateServiceState& record) {
  for (const std::optional<std::int64_t>& pid : {record.oldCorePID, record.oldTunnelPID}) {
    // An absent pid means no such process was recorded, so it passes.
    if (pid && !processGone(*pid)) throw TesselUpdateError(Kind::busy);
  }
}

void unfreezeAndRestore(const DesktopUpdateServiceState& record, UpdateServices& services,
                        const config::AppPaths& paths) {
  const fs::path file = paths.updateServiceStateFile();
  DesktopUpdateServiceState unlocked = record;
  // Unlocking comes first: if the restore throws, the record left behind is one that a freeze with
  // reusePendingJournal accepts, whereas a locked one would be busy.
  unlocked.updateLocked = false;
  writeUpdateServiceState(unlocked, file);
  services.restoreRegistrations(record.coreEnabled, record.tunnelEnabled);
  // A failed recovery must not keep the record in place, since a leftover one makes the next
  // freeze without reuse throw needsAttention.
  try {
    services.recoverServices(record.coreEnabled, record.tunnelEnabled);
  } catch (const std::exception&) {
  }
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace tessel::update
