#include "services/core_label_migration.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>

#include "base/cancellation.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "platform/atomic_file.h"
#include "platform/guarded_read.h"
#include "services/messages.h"

namespace tessel::services {
using config::AgentLabels;
using config::agentPlistName;

namespace {

namespace fs = std::filesystem;
using Status = platform::AgentServiceStatus;

constexpr std::string_view kApprovedRecord = "enabled\n";
constexpr std::string_view kAwaitingApprovalRecord = "requiresApproval\n";
// Longer than either record; anything bigger is invalid without being read whole.
constexpr std::size_t kRecordReadBound = 64;

[[noreturn]] void fail(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

bool isGone(Status status) { return status == Status::notRegistered || status == Status::notFound; }

bool isRegistered(Status status) {
  return status == Status::enabled || status == Status::requiresApproval;
}

// kestrel.env for the Core's port; none when it cannot be used.
std::optional<config::ServiceConfiguration> loadConfiguration(const config::AppPaths& paths) {
  try {
    return config::ServiceConfiguration::load(paths.configurationFile());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Deleting the record completes a move; a failure is thrown and the next call finishes it.
void deleteRecord(const fs::path& record) { fs::remove(record); }

}  // namespace

fs::path coreLabelMigrationRecordFile(const config::AppPaths& paths) {
  return paths.applicationSupportDirectory() / "core-service-label-migration-v2";
}

std::optional<bool> pendingCoreLabelMigration(const fs::path& record) {
  std::string content;
  try {
    content = platform::readGuarded(
        record,
        [](const struct stat& status) {
          if (!S_ISREG(status.st_mode)) fail(kMigrationRecordInvalid);
        },
        kRecordReadBound);
  } catch (const std::system_error& error) {
    // No record at all; a link at the record's place (ELOOP) or a socket (ENXIO) is no record
    // of ours. Any other failure is the file system's and passes on.
    if (error.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    if (error.code().value() == ELOOP || error.code().value() == ENXIO) {
      fail(kMigrationRecordInvalid);
    }
    throw;
  } catch (const platform::GuardedReadTooLarge&) {
    fail(kMigrationRecordInvalid);
  }
  if (content == kApprovedRecord) return true;
  if (content == kAwaitingApprovalRecord) return false;
  fail(kMigrationRecordInvalid);
}

void writeCoreLabelMigration(bool approved, const fs::path& record) {
  platform::writeFileAtomically(record, approved ? kApprovedRecord : kAwaitingApprovalRecord,
                                platform::AtomicWriteOptions{.mode = 0600, .syncToDisk = true});
}

CoreLabelMigration::CoreLabelMigration(const config::AppPaths& paths,
                                       const ServicePlatform& platform,
                                       const ServiceAgents& agents, const Launchctl& launchctl,
                                       const AgentRegistration& registration,
                                       const CorePortOwnership& ownership,
                                       const CoreHealthProbe& health)
    : paths_(paths),
      platform_(platform),
      agents_(agents),
      launchctl_(launchctl),
      registration_(registration),
      ownership_(ownership),
      health_(health) {}

bool CoreLabelMigration::migrateIfNeeded(const std::function<void()>& startCore) const {
  const AgentLabels& names = agents_.labels();
  const fs::path record = coreLabelMigrationRecordFile(paths_);
  const std::string legacyPlist = agentPlistName(names.legacyCore);
  const auto legacy = agents_.agent(legacyPlist);
  const auto current = agents_.core();

  // What there is; without a record or any trace of the former agent, nothing to do.
  const std::optional<bool> pending = pendingCoreLabelMigration(record);
  const Status legacyStatus = legacy->status();
  const bool legacyLoaded = launchctl_.loaded(names.legacyCore);
  if (!pending && isGone(legacyStatus) && !legacyLoaded) return false;

  // Nothing changes unless both definitions are in a bundle that stays where it is.
  registration_.validatePersistentAppLocation();
  registration_.validateBundledServiceDefinition(legacyPlist,
                                                 config::L10n::text(kLegacyCoreDisplayName));
  registration_.validateBundledServiceDefinition(agents_.corePlistName(), "Core");

  // The former half is done; the new agent may already be where the move leaves it.
  if (pending && isGone(legacyStatus) && !legacyLoaded) {
    const Status currentStatus = current->status();
    if (*pending && currentStatus == Status::enabled) {
      std::optional<config::ServiceConfiguration> configuration = loadConfiguration(paths_);
      if (!configuration) fail(kMigrationNewCoreNotHealthy);
      std::optional<HealthPayload> health = health_.waitForOwned(*configuration, 30.0);
      if (!health || !health->ok) fail(kMigrationNewCoreNotHealthy);
      deleteRecord(record);
      return true;
    }
    if (!*pending && currentStatus == Status::requiresApproval) {
      deleteRecord(record);
      return true;
    }
  }

  // Never move onto a registration that is already there.
  if (!isGone(current->status()) || launchctl_.loaded(names.core)) {
    fail(kMigrationBothRegistrationsExist);
  }

  // The approval to carry; once recorded, every later failure leaves the record in place.
  bool approved = false;
  if (pending) {
    approved = *pending;
  } else {
    switch (legacyStatus) {
      case Status::enabled:
        approved = true;
        break;
      case Status::requiresApproval:
        approved = false;
        break;
      case Status::notRegistered:
      case Status::notFound:
        fail(kMigrationLegacyJobUnverifiable);
      default:
        fail(kMigrationLegacyStatusUnverifiable);
    }
    writeCoreLabelMigration(approved, record);
  }

  // The former agent goes first, and must be gone.
  if (isRegistered(legacy->status())) {
    registration_.unregisterBeforeReregister(legacy, names.legacyCore);
  }
  if (!isGone(legacy->status()) || launchctl_.loaded(names.legacyCore)) {
    fail(kMigrationLegacyNotRemoved);
  }

  // The new Core may not start while the old one still holds the port.
  std::optional<config::ServiceConfiguration> configuration = loadConfiguration(paths_);
  if (!configuration) fail(kMigrationConfigurationUnreadable);
  waitForLegacyCoreListenerRelease(configuration->port);

  // An approved Core is started through the caller's coordinator.
  if (approved) {
    startCore();
    deleteRecord(record);
    return true;
  }

  // A Core that awaited approval is registered and left to the user. The platform may also
  // approve it at once: enabled is as good an end as awaiting approval, and failing there would
  // leave the record behind with no agent for every later start to find.
  current->registerService();
  const Status registered = current->status();
  if (registered == Status::requiresApproval || registered == Status::enabled) {
    deleteRecord(record);
    return true;
  }
  if (isRegistered(current->status())) {
    try {
      registration_.unregisterBeforeReregister(current, names.core);
    } catch (...) {
      // The move fails below with its own message either way.
    }
  }
  fail(kMigrationApprovalNotPreserved);
}

bool CoreLabelMigration::coreWasApprovedForStartup() const {
  const Status status = agents_.core()->status();
  if (status == Status::enabled) return true;
  if (!isGone(status)) return false;
  std::optional<bool> pending;
  try {
    pending = pendingCoreLabelMigration(coreLabelMigrationRecordFile(paths_));
  } catch (...) {
    return false;
  }
  if (pending) return *pending;
  return agents_.agent(agentPlistName(agents_.labels().legacyCore))->status() == Status::enabled;
}

void CoreLabelMigration::waitForLegacyCoreListenerRelease(int port, std::stop_token stop) const {
  using namespace std::chrono_literals;
  base::Clock& clock = *platform_.clock;
  const base::SteadyTime deadline = clock.now() + 5s;
  const TCPListenerInspector inspector = ownership_.listenerInspector();
  while (clock.now() < deadline) {
    if (stop.stop_requested()) throw base::CancellationError();
    const TCPListenerInspection listing = inspector.inspect(port);
    if (listing.kind == TCPListenerInspection::Kind::unavailable) {
      fail(kMigrationPortReleaseUnverifiable);
    }
    // Only IPv4 listeners on the Core's addresses count; one on IPv6 alone holds nothing up.
    const bool held = std::any_of(
        listing.listeners.begin(), listing.listeners.end(),
        [port](const TCPListener& listener) { return isCountedCoreEndpoint(listener, port); });
    if (!held) return;
    if (!clock.sleepFor(100ms, stop)) throw base::CancellationError();
  }
  fail(kMigrationPortNotReleased);
}

}  // namespace tessel::services
