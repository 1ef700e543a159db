#pragma once

#include <string_view>

#include "config/app_paths.h"
#include "update/update_services.h"
#include "update/update_settings.h"
#include "update/update_state_files.h"

namespace tessel::update {

// The Core's answer to whether it is locked for an update and idle.
inline constexpr std::string_view kRuntimeStatusPath = "/internal/runtime/status";

// Whether the access key may be sent to `host`: an IPv4 address in 127.0.0.0/8 or the IPv6
// loopback address (brackets allowed). Names are not resolved, so "localhost" is refused.
bool isLoopbackAddress(std::string_view host);

// Records the services and the old processes of `paths` in a locked update-services.json, then
// requires the Core to say that it is locked and idle; returns the record written. With
// `reusePendingJournal`, an unlocked record of this product left by an earlier update is kept
// (its flags and pids) and locked again. The key is sent only to a loopback health host, through
// settings.loopbackHTTP within settings.timings.runtimeStatusTimeout. Throws
// TesselUpdateError(needsAttention) for a record present without reuse, busy for a record that
// cannot be reused, a foreign listener, a Core not running but a Core process present, or any
// answer but locked and idle; and the private reader's, decoder's and writer's errors. Every
// refusal after the write puts the file back as it was (removed, or the reused record written
// again); no other refusal touches it. Blocks.
DesktopUpdateServiceState freezeIdleRuntime(UpdateServices& services,
                                            const config::AppPaths& paths,
                                            bool reusePendingJournal,
                                            const UpdateSettings& settings);

// Throws TesselUpdateError(busy) unless every old pid of `record` names no process: a pid of 0
// or less, or above the largest pid, and a process of any user (EPERM) count as still there.
void requireOldProcessesExited(const DesktopUpdateServiceState& record);

// Undoes a freeze whose update does not go ahead: writes `record` unlocked, restores the
// registrations it describes, recovers the services (warnings and failure ignored) and removes
// the record (failure ignored). Throws the writer's error, and the restore's, which leaves the
// unlocked record. Blocks.
void unfreezeAndRestore(const DesktopUpdateServiceState& record, UpdateServices& services,
                        const config::AppPaths& paths);

}  // namespace tessel::update
