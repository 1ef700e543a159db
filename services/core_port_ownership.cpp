/*
 * Decides who holds the Core's TCP port by combining an lsof listing with what launchd reports
 * about the Core process. The inspector runs lsof and parses its field output into listeners.
 * CorePortOwnership takes that listing between two launchd readings, and coreListenerOwnership
 * turns the three into a verdict. inspect hands the verdict on, while rejectExternalListener and
 * validate turn unwelcome verdicts into exceptions. Doubt is kept apart from an empty port
 * throughout: a failed run or an unexpected listing becomes "unavailable" and then "unverifiable",
 * not "notListening".
 */
#include "services/core_port_ownership.h"

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>

#include "base/cancellation.h"
#include "base/text.h"
#include "config/format.h"
#include "config/l10n.h"
#include "config/managed_runtime_error.h"
#include "config/validation_error.h"
#include "services/decimal_integer.h"
#include "services/messages.h"

namespace tessel::services {

namespace {

// The diagnostic of a foreign listener: display name, namespace, port, sorted candidate pids.
// Kept in Chinese, as the other diagnostics of the Core's supervision.
constexpr std::string_view kLocalListenerConflictLog =
    "%@ \u672c\u5730 listener \u51b2\u7a81\uff1aenvironment=%@ port=%d pids=%@";

std::optional<TCPAddressFamily> familyFromLsofType(std::string_view type) {
  if (type == "IPv4") return TCPAddressFamily::ipv4;
  if (type == "IPv6") return TCPAddressFamily::ipv6;
  return std::nullopt;
}

// Both the verdict and the logged pids go through this filter, so the diagnostic names the same
// listeners the verdict was based on.
std::vector<TCPListener> countedCandidates(const TCPListenerInspection& inspection, int port) {
  std::vector<TCPListener> candidates;
  for (const TCPListener& listener : inspection.listeners) {
    if (isCountedCoreEndpoint(listener, port)) candidates.push_back(listener);
  }
  return candidates;
}

}  // namespace

// An empty list is a real answer, that nothing listens; it must not stand in for a failed listing,
// which is unavailable().
TCPListenerInspection TCPListenerInspection::of(std::vector<TCPListener> listeners) {
  return TCPListenerInspection{Kind::listeners, std::move(listeners)};
}

TCPListenerInspection TCPListenerInspection::unavailable() {
  return TCPListenerInspection{Kind::unavailable, {}};
}

TCPListenerInspector::TCPListenerInspector(std::shared_ptr<platform::ProcessRunner> runner,
                                           std::string lsofPath,
                                           std::chrono::milliseconds timeout)
    : runner_(std::move(runner)), lsofPath_(std::move(lsofPath)), timeout_(timeout) {}

// -n and -P keep addresses and ports numeric, which the text comparison in isCountedCoreEndpoint
// depends on. -a requires the port and the LISTEN state together; without it lsof would list files
// matching either. -Fpnt prints one field per line, led by the letters parse switches on.
std::vector<std::string> TCPListenerInspector::arguments(int port) {
  return {"-nP", "-a", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-Fpnt", "-w"};
}

TCPListenerInspection TCPListenerInspector::inspect(int port) const {
  if (timeout_ <= std::chrono::milliseconds(0)) return TCPListenerInspection::unavailable();
  platform::ProcessExecution execution;
  try {
    // The runner takes seconds as a double, so 2500 ms is passed as 2.5.
    std::chrono::duration<double> bound = timeout_;
    execution = runner_->run(lsofPath_, arguments(port), {}, bound.count());
  } catch (...) {
    // A time-out or a failed launch says nothing about the port, so it must not look like an empty
    // listing.
    return TCPListenerInspection::unavailable();
  }
  return parse(execution.status, execution.output);
}

TCPListenerInspection TCPListenerInspector::parse(std::int32_t status, std::string_view text) {
  // lsof exits with 1 both when nothing matches and on errors; only blank output is taken as "no
  // listeners".
  if (status == 1) {
    if (base::trimBlanksAndLineBreaks(text).empty()) return TCPListenerInspection::of({});
    return TCPListenerInspection::unavailable();
  }
  if (status != 0) return TCPListenerInspection::unavailable();

  // A process line sets the pid for the name lines after it, and a type line sets the family. For
  // example "p41", "tIPv4", "n*:8080" yields pid 41, IPv4, endpoint "*:8080".
  std::optional<std::int64_t> pid;
  std::optional<TCPAddressFamily> family;
  std::vector<TCPListener> listeners;
  for (const std::string& line : base::splitLines(text)) {
    std::string_view value = std::string_view(line).substr(1);
    switch (line.front()) {
      case 'p':
        pid = parseDecimalInteger(value);
        // The family belongs to the previous process's entries and must not carry over to the new
        // pid.
        family.reset();
        break;
      case 't':
        family = familyFromLsofType(value);
        break;
      case 'n':
        // One incomplete entry discards the whole listing, since a dropped listener could make a
        // foreign port look free or owned.
        if (!pid || *pid < 1 || !family) return TCPListenerInspection::unavailable();
        listeners.push_back(TCPListener{*pid, *family, std::string(value)});
        break;
      default:
        break;
    }
  }
  // Success without a single listener contradicts itself, because an empty result is accepted only
  // with status 1.
  if (listeners.empty()) return TCPListenerInspection::unavailable();
  return TCPListenerInspection::of(std::move(listeners));
}

bool isCountedCoreEndpoint(const TCPListener& listener, int port) {
  if (listener.addressFamily != TCPAddressFamily::ipv4) return false;
  const std::string suffix = ":" + std::to_string(port);
  return listener.endpoint == "127.0.0.1" + suffix || listener.endpoint == "*" + suffix ||
         listener.endpoint == "0.0.0.0" + suffix;
}

CoreListenerOwnership coreListenerOwnership(
    const LaunchdProcessInspection& before, const LaunchdProcessInspection& after,
    const TCPListenerInspection& listeners, int port) {
  // If launchd's answer changed while lsof ran, the listed pids can't be matched to one Core
  // process.
  if (listeners.kind == TCPListenerInspection::Kind::unavailable || before != after) {
    return CoreListenerOwnership::unverifiable;
  }
  std::vector<TCPListener> candidates = countedCandidates(listeners, port);
  // Tested before launchd's state, so a free port is "notListening" even when the Core is stopped.
  // It also keeps all_of below from calling an empty list owned.
  if (candidates.empty()) return CoreListenerOwnership::notListening;
  switch (after.kind) {
    case LaunchdProcessInspection::Kind::notRunning:
      return CoreListenerOwnership::foreign;
    case LaunchdProcessInspection::Kind::unavailable:
      return CoreListenerOwnership::unverifiable;
    case LaunchdProcessInspection::Kind::running:
      break;
  }
  // One stranger is enough: with the Core at pid 41, listeners 41 and 77 give "foreign".
  bool allCore = std::all_of(candidates.begin(), candidates.end(),
                             [&](const TCPListener& listener) { return listener.pid == after.pid; });
  return allCore ? CoreListenerOwnership::owned : CoreListenerOwnership::foreign;
}

// One check of the Core's port: launchd before, the listing, launchd after.
struct CorePortOwnership::PortCheck {
  CoreListenerOwnership ownership;
  TCPListenerInspection listing;
};

CorePortOwnership::CorePortOwnership(const config::AppPaths& paths,
                                     const ServicePlatform& platform, const ServiceAgents& agents,
                                     const Launchctl& launchctl)
    : paths_(paths), platform_(platform), agents_(agents), launchctl_(launchctl) {}

TCPListenerInspector CorePortOwnership::listenerInspector(std::chrono::milliseconds bound) const {
  return TCPListenerInspector(platform_.processRunner, platform_.toolPaths.lsof, bound);
}

TCPListenerInspector CorePortOwnership::listenerInspector() const {
  return listenerInspector(platform_.lsofTimeout);
}

LaunchdProcessInspection CorePortOwnership::inspectCoreProcess() const {
  return launchctl_.inspectRegistered(agents_.core()->status(), agents_.labels().core,
                                      platform_.launchctlTimeout);
}

// The order matters: the listing has to lie between the two launchd readings for their comparison
// to cover it.
CorePortOwnership::PortCheck CorePortOwnership::check(int port) const {
  LaunchdProcessInspection before = inspectCoreProcess();
  TCPListenerInspection listing = listenerInspector().inspect(port);
  LaunchdProcessInspection after = inspectCoreProcess();
  return PortCheck{coreListenerOwnership(before, after, listing, port), std::move(listing)};
}

CoreListenerOwnership CorePortOwnership::inspect(int port) const { return check(port).ownership; }

// Throws only for a foreign listener; a free port and an unverifiable one both pass, unlike in
// validate.
void CorePortOwnership::rejectExternalListener(int port) const {
  PortCheck portCheck = check(port);
  if (portCheck.ownership != CoreListenerOwnership::foreign) return;

  std::vector<std::int64_t> pids;
  for (const TCPListener& listener : countedCandidates(portCheck.listing, port)) {
    // A pid appears once per counted listener, so a process with two endpoints is listed twice,
    // and the Core's own pid is included if it shares the port.
    pids.push_back(listener.pid);
  }
  std::sort(pids.begin(), pids.end());
  std::string pidList;
  for (std::int64_t pid : pids) {
    if (!pidList.empty()) pidList += ",";
    pidList += std::to_string(pid);
  }
  const config::DesktopProductIdentity& identity = paths_.productIdentity;
  platform_.log->log(config::formatMessage(
      kLocalListenerConflictLog,
      {identity.displayName, identity.productNamespace, port, pidList}));
  throw config::ManagedRuntimeError::localConnectionInUse(false);
}

// Returns only when the Core verifiably owns the port. A stop request is looked at once, before
// the check, and does not interrupt it.
void CorePortOwnership::validate(const config::ServiceConfiguration& configuration,
                                 std::stop_token stop) const {
  if (stop.stop_requested()) throw base::CancellationError();
  switch (inspect(configuration.port)) {
    case CoreListenerOwnership::owned:
      return;
    case CoreListenerOwnership::foreign:
      throw config::ManagedRuntimeError::localConnectionInUse(false);
    case CoreListenerOwnership::notListening:
    case CoreListenerOwnership::unverifiable:
      break;
  }
  throw config::ValidationError(config::L10n::text(kCannotVerifyCoreListenerOwnership));
}

void PrintTo(const TCPListenerInspection& inspection, std::ostream* out) {
  if (inspection.kind == TCPListenerInspection::Kind::unavailable) {
    *out << "unavailable";
    return;
  }
  *out << "listeners[";
  for (std::size_t i = 0; i < inspection.listeners.size(); ++i) {
    const TCPListener& listener = inspection.listeners[i];
    if (i > 0) *out << ", ";
    *out << listener.pid << " "
         << (listener.addressFamily == TCPAddressFamily::ipv4 ? "IPv4" : "IPv6") << " "
         << listener.endpoint;
  }
  *out << "]";
}

void PrintTo(CoreListenerOwnership ownership, std::ostream* out) {
  switch (ownership) {
    case CoreListenerOwnership::owned: *out << "owned"; return;
    case CoreListenerOwnership::foreign: *out << "foreign"; return;
    case CoreListenerOwnership::notListening: *out << "notListening"; return;
    case CoreListenerOwnership::unverifiable: *out << "unverifiable"; return;
  }
}

}  // namespace tessel::services
