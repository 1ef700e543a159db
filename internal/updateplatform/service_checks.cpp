/*
 * Proves that the old services have stopped and that the new ones run from the installed bundle.
 * verifyTesselHandoff leads: it checks the freeze record and old pids, binds the handoff to the
 * plan, checks the bundle, and only then looks at the core and tunnel processes. A process is
 * accepted by its executable path, and the core also by owning the health port. The functions keep
 * no state and report failure by throwing, so returning normally means the checks that applied
 * have passed.
 */
#include "internal/updateplatform/service_checks.h"

#include <unistd.h>

#include <charconv>
#include <limits>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "base/url.h"
#include "config/agent_labels.h"
#include "internal/component/store.h"
#include "internal/updateengine/health.h"
#include "internal/updateplatform/app_metadata.h"
#include "internal/updateplatform/messages.h"
#include "internal/updateplatform/private_paths.h"
#include "internal/updateplatform/process_table.h"
#include "internal/updateplatform/tool_run.h"

namespace tessel::updateplatform {
namespace {

// A pid from a record, or -1 when it cannot be one.
pid_t recordPID(std::int64_t value) {
  // Checked before narrowing, since 4294967297 could otherwise wrap to pid 1 and point at an
  // unrelated process.
  if (value < 0 || value > std::numeric_limits<pid_t>::max()) return -1;
  return static_cast<pid_t>(value);
}

bool isFrozenFor(const ServiceFreezeRecord& record, bool lockRequired, const updateengine::MacOSPlan& plan) {
  // The record must describe this plan's source build and the same enabled services. The update
  // lock counts only when the caller requires it.
  return record.schemaVersion == 1 && record.productNamespace == plan.productNamespace &&
         record.sourceCommit == plan.sourceCommit && (record.updateLocked || !lockRequired) &&
         record.coreEnabled == plan.coreWasEnabled && record.tunnelEnabled == plan.tunnelEnabled;
}

void requireExited(std::int64_t pid) {
  // Zero records that there was no old process. A value that cannot be a pid is treated like a
  // live one, because its exit cannot be shown. A reused pid also counts as alive, which errs
  // towards stopping the update.
  if (pid == 0) return;
  if (pid < 0 || recordPID(pid) < 0 || processExists(recordPID(pid))) throw base::Error(kOldServiceAlive);
}

// The port of the plan's loopback health endpoint, after checking its form.
int healthPort(const std::string& healthURL) {
  const std::optional<base::Url> url = base::parseUrl(healthURL);
  std::string host = url ? url->host : "";
  // An IPv6 host may come in brackets, so "[::1]" is compared as "::1". The length test keeps a
  // lone bracket from being cut.
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (!url || base::asciiLowercased(url->scheme.value_or("")) != "http" || (host != "127.0.0.1" && host != "::1") ||
      url->path != "/healthz" || url->query || url->userinfo) {
    throw base::Error(kInvalidHealthEndpoint);
  }
  const std::string port = url->port.value_or("");
  int value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // A missing port is an error, not 80, and trailing characters or a value outside 1 to 65535 are
  // refused.
  if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
    throw base::Error(kInvalidHealthPort);
  }
  return value;
}

void verifyHandoffCore(const context::Context& ctx, const platform::ToolPaths& tools, BuildSide side,
                       const updateengine::Transaction& journal, const MacOSHandoff& handoff) {
  const updateengine::MacOSPlan& plan = *journal.macOS;
  const int port = healthPort(plan.healthURL);
  // A recorded pid that does not fit becomes -1 here and is refused as no new service.
  validateTesselProcess(ctx, tools, recordPID(handoff.corePID), bundleCoreExecutable(plan.targetAppPath), port);
  // Only the source side waits for its version to be reported by the health endpoint; for the
  // target this function checks the process and port alone.
  if (side == BuildSide::source) {
    updateengine::WaitForVersion(ctx, {plan.healthURL}, journal.sourceVersion, kSourceCoreVersionWait);
  }
}

void verifyHandoffTunnel(const context::Context& ctx, const platform::ToolPaths& tools,
                         const updateengine::MacOSPlan& plan, const MacOSHandoff& handoff,
                         const std::filesystem::path& root) {
  const std::string target =
      config::launchctlTarget(::getuid(), config::AgentLabels::forNamespace(plan.productNamespace).tunnel);
  pid_t registered = 0;
  try {
    registered = tesselLaunchdPID(ctx, tools, target);
  } catch (const std::exception&) {
    throw base::Error(kTunnelPIDNotRegistered);
  }
  // The caller has required a positive tunnel pid, so an unloaded job, reported as 0, cannot
  // match. An out-of-range record becomes -1 and cannot match either.
  if (registered != recordPID(handoff.tunnelPID)) throw base::Error(kTunnelPIDNotRegistered);
  validateTesselTunnelProcess(ctx, tools, registered, plan.targetAppPath, root);
}

// Whether `pid` still executes `executable`.
bool executes(pid_t pid, const std::string& executable) {
  try {
    return tesselProcessExecutable(pid) == executable;
  } catch (const std::exception&) {
    // A process that has gone or cannot be read counts as not running the executable, so callers
    // give their own error.
    return false;
  }
}

}  // namespace

std::string bundleCoreExecutable(const std::string& bundle) { return bundle + "/Contents/Helpers/kestrel"; }

void validateTesselOldServices(bool lockRequired, const updateengine::Transaction& journal) {
  const updateengine::MacOSPlan plan = journal.macOS.value_or(updateengine::MacOSPlan{});
  // Run before the read so that a missing record gives the unsafe path error; the read alone would
  // let ENOENT through. An absent macOS plan leaves an empty path, which fails here too.
  ValidateTesselPrivatePath(plan.serviceStatePath, PrivatePathKind::file);
  const std::string text = readTesselPrivateFile(plan.serviceStatePath);
  ServiceFreezeRecord record;
  try {
    record = decodeServiceFreezeRecord(text);
  } catch (const std::exception&) {
    throw base::Error(kFreezeNotBound);
  }
  // The record must be bound to the plan before its pids mean anything.
  if (!isFrozenFor(record, lockRequired, plan)) throw base::Error(kFreezeNotBound);
  requireExited(record.oldCorePID);
  requireExited(record.oldTunnelPID);
}

void validateTesselProcess(const context::Context& ctx, const platform::ToolPaths& tools, pid_t pid,
                           const std::string& executable, int port) {
  if (pid <= 0) throw base::Error(kNoNewServicePID);
  if (!executes(pid, executable)) throw base::Error(kServiceNotInstalledHelper);
  // A port of zero or less asks for the executable check only, as the tunnel launcher does.
  if (port <= 0) return;
  const std::string pidText = std::to_string(pid);
  std::string output;
  try {
    // The -a flag joins the filters, so lsof lists this pid only if it listens on this port, and
    // -t prints bare pids. For pid 431 the trimmed output must be "431"; empty output and a failed
    // run give the same error.
    output = runTool(ctx, {tools.lsof,
                           {"-w", "-nP", "-a", "-p", pidText, "-iTCP:" + std::to_string(port), "-sTCP:LISTEN", "-t"},
                           kInspectionToolLimit});
  } catch (const std::exception&) {
    throw base::Error(kCoreNotListenerOwner);
  }
  if (base::trimBlanksAndLineBreaks(output) != pidText) throw base::Error(kCoreNotListenerOwner);
}

// Returns true when the child has exited and false when it runs `cloudflared`; anything else
// throws.
bool validateTesselTunnelChild(pid_t child, const std::string& cloudflared) {
  std::string executable;
  try {
    executable = tesselProcessExecutable(child);
  } catch (const std::exception& error) {
    // A zombie also reports no such process when its executable is read, so existence is probed
    // separately. Only a child that is really gone is excused.
    if (base::kindOf(error) == base::ErrorKind::noSuchProcess && !processExists(child)) return true;
    throw;
  }
  if (executable != cloudflared) throw base::Error(kTunnelChildNotInstalledHelper);
  return false;
}

void validateTesselTunnelProcess(const context::Context& ctx, const platform::ToolPaths& tools, pid_t pid,
                                 const std::string& bundle, const std::filesystem::path& runtimeRoot) {
  const std::string core = bundleCoreExecutable(bundle);
  validateTesselProcess(ctx, tools, pid, core, 0);
  const std::string cloudflared = component::NewStore(runtimeRoot.string()).Resolve().string();
  // A child may exit between the listing and its check. Such a pass proves nothing about the
  // current child, so the children are listed a second time.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<pid_t> children;
    try {
      children = tesselChildPIDs(ctx, tools, pid);
    } catch (const std::exception&) {
      throw base::Error(kTunnelChildrenUnverified);
    }
    // No child is acceptable, one must be the resolved helper, and more than one is refused.
    if (children.size() > 1) throw base::Error(kTunnelChildrenUnverified);
    const bool childGone = children.size() == 1 && validateTesselTunnelChild(children.front(), cloudflared);
    // Checked again after the children, because the launcher could have exited or changed its
    // executable while they were inspected.
    if (!executes(pid, core)) throw base::Error(kTunnelLauncherChanged);
    if (!childGone) return;
  }
}

void verifyTesselHandoff(const context::Context& ctx, const platform::ToolPaths& tools, BuildSide side,
                         const updateengine::Transaction& journal, const MacOSHandoff& handoff,
                         const std::filesystem::path& root) {
  // The lock is not required at this point, but the old processes must still be gone.
  validateTesselOldServices(false, journal);
  const updateengine::MacOSPlan plan = journal.macOS.value_or(updateengine::MacOSPlan{});
  ValidateTesselPrivatePath(plan.handoffPath, PrivatePathKind::file);
  const TesselAppMetadata expected = TesselPlanMetadata(side, journal);
  if (handoff.productNamespace != plan.productNamespace || handoff.sourceCommit != expected.sourceCommit) {
    throw base::Error(kHandoffNotBound);
  }
  // Both sides are checked at the target path, where the installed bundle sits; `side` changes
  // only the metadata expected there. The processes are compared with this path next, so the
  // bundle has to be proven first.
  ValidateTesselApp(ctx, tools, plan.targetAppPath, expected);
  if (plan.coreWasEnabled && handoff.coreRegistration == kRegistrationEnabled) {
    verifyHandoffCore(ctx, tools, side, journal, handoff);
  }
  // A tunnel registered without a positive pid is not inspected, whereas an enabled core always
  // needs a valid one.
  if (plan.tunnelEnabled && handoff.tunnelRegistration == kRegistrationEnabled && handoff.tunnelPID > 0) {
    verifyHandoffTunnel(ctx, tools, plan, handoff, root);
  }
}

}  // namespace tessel::updateplatform
