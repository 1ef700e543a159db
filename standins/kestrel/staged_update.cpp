/*
 * Takes an update over from the app: it verifies the freeze record, reads the new bundle's
 * identity, stages the transaction and starts the arbiter that carries it on. Progress is gathered
 * in memory as JSON lines and returned in one piece with the exit code, not streamed while the
 * work runs. The steps signal refusal by throwing, and runStagedUpdate turns that into a closing
 * "failed" line. The freeze check comes before staging, so a refused record leaves nothing staged.
 */
#include "standins/kestrel/staged_update.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>

#include "base/error.h"
#include "config/private_files.h"
#include "config/service/loopback_url.h"
#include "internal/updatestaging/staging.h"
#include "platform/info_plist.h"
#include "standins/kestrel/core_configuration.h"

namespace tessel::standins {
namespace {

namespace fs = std::filesystem;
using base::Json;

// The lines a broken Core puts before its progress: not JSON, an unknown schema, an unknown type.
constexpr const char* kMalformedProgress =
    "staging the update\n"
    "{\"schema_version\":2,\"type\":\"stage\",\"stage\":\"checking\"}\n"
    "{\"schema_version\":1,\"type\":\"paused\"}\n";

// The members of the verb's knob beyond VerbKnob's.
struct StagedUpdateKnob {
  bool malformedProgress = false;
  bool startArbiter = true;
};

// A missing level of the knob object counts as an empty one, so without knobs the result is the
// ordinary run: no malformed lines, arbiter started.
StagedUpdateKnob stagedUpdateKnob(const Json& knobs) {
  Json verbs = base::objectMember(knobs, "verbs").value_or(Json::object());
  Json own = base::objectMember(verbs, "tessel-update --staged-app").value_or(Json::object());
  return {base::boolMember(own, "malformed_progress").value_or(false),
          base::boolMember(own, "start_arbiter").value_or(true)};
}

// The progress stream: one JSON object per line, in schema 1.
struct ProgressLines {
  std::string text;

  // The schema number is set here so that stage, completed and failed lines carry it alike.
  void add(Json event) {
    event["schema_version"] = 1;
    text += base::writeJson(event) + "\n";
  }
  void stage(const char* stage, Json details = Json::object()) {
    details["type"] = "stage";
    details["stage"] = stage;
    add(std::move(details));
  }
};

// The services the app froze, as its record states them.
struct FrozenServices {
  // These two values pass unchanged into the staging request.
  bool coreEnabled = false;
  bool tunnelEnabled = false;
};

bool processRuns(std::int64_t pid) {
  // kill() treats 0 and negative numbers as process groups, so they must not reach it. A number
  // too large for pid_t would be narrowed to another process: 4294967297 would become 1 with a
  // 32-bit pid_t.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing and only tests for existence. EPERM means that the process exists
  // but belongs to someone else, so it counts as running.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// What the app must have done before it hands the update over; throws base::Error otherwise.
FrozenServices requireFrozenServices(const config::AppPaths& paths) {
  Json record;
  try {
    record = base::parseJson(config::TesselPrivateFiles::readPrivate(paths.updateServiceStateFile()));
  } catch (const std::exception&) {
    // A missing, non-private or unparsable record gets the same wording; the underlying reason is
    // not passed on.
    throw base::Error("the app left no private freeze record update-services.json");
  }
  if (base::stringMember(record, "product_namespace") != paths.productIdentity.productNamespace) {
    throw base::Error("the freeze record belongs to another product");
  }
  if (!base::boolMember(record, "update_locked").value_or(false)) {
    throw base::Error("the freeze record does not lock the Core");
  }
  for (const char* key : {"old_core_pid", "old_tunnel_pid"}) {
    // A record without this member reads as 0, which processRuns reports as not running, so a
    // service that had no process passes.
    std::int64_t pid = base::int64Member(record, key).value_or(0);
    if (processRuns(pid)) throw base::Error("the process of " + std::string(key) + " still runs");
  }
  return {base::boolMember(record, "core_enabled").value_or(false),
          base::boolMember(record, "tunnel_enabled").value_or(false)};
}

// The version the new bundle states; refuses a bundle of another product.
std::string stagedVersion(const KestrelContext& context, const fs::path& stagedApp) {
  Json info;
  try {
    info = platform::readInfoPlist(stagedApp / "Contents" / "Info.plist");
  } catch (const std::exception& error) {
    throw base::wrap("read the staged app", error);
  }
  if (base::stringMember(info, "CFBundleIdentifier") !=
      context.paths.productIdentity.productNamespace) {
    throw base::Error("the staged app is not this product's");
  }
  // A bundle without a version is not refused; its target version is then reported as empty text.
  return base::stringMember(info, "CFBundleShortVersionString").value_or("");
}

updatestaging::StagingRequest stagingRequest(const KestrelContext& context, const fs::path& stagedApp,
                                             const FrozenServices& frozen) {
  CoreConfiguration configuration = readCoreConfiguration(context.paths);
  updatestaging::StagingRequest request;
  request.root = context.paths.applicationSupportDirectory();
  request.installedApp = context.paths.appBundle;
  // Makes a relative path absolute against this process's current folder, so the request no longer
  // depends on that folder.
  request.newApp = fs::absolute(stagedApp);
  request.healthURL = config::loopbackURL(configuration.host, configuration.port, "/healthz").value_or("");
  request.appWasRunning = true;
  request.coreWasEnabled = frozen.coreEnabled;
  request.tunnelEnabled = frozen.tunnelEnabled;
  return request;
}

}  // namespace

VerbResult runStagedUpdate(const KestrelContext& context, const fs::path& stagedApp, const Json& knobs) {
  StagedUpdateKnob knob = stagedUpdateKnob(knobs);
  ProgressLines progress;
  if (knob.malformedProgress) progress.text = kMalformedProgress;
  // Added before the try block, so a refusal shows it too: a bad freeze record yields "checking"
  // and "failed", while an error in staging yields "checking", "installing" and "failed".
  progress.stage("checking");
  try {
    FrozenServices frozen = requireFrozenServices(context.paths);
    std::string target = stagedVersion(context, stagedApp);
    progress.stage("installing", {{"current_version", base::stringMember(context.info, "CFBundleShortVersionString")
                                                          .value_or("")},
                                  {"target_version", target}});
    updatestaging::StagingRequest request = stagingRequest(context, stagedApp, frozen);
    // Has to come before the arbiter is started, because the arbiter is given the journal made
    // here.
    updateengine::Transaction journal = updatestaging::prepareStaging(request);
    if (knob.startArbiter) updatestaging::startStagedArbiter(request.root, journal);
    progress.stage("restarting");
    // "completed" closes this verb's part once the arbiter has been started; it does not wait for
    // the arbiter's work to finish.
    progress.add({{"type", "completed"}, {"target_version", target}});
    return VerbResult{0, progress.text, ""};
  } catch (const std::exception& error) {
    progress.add({{"type", "failed"}, {"error", error.what()}});
    return VerbResult{1, progress.text, "kestrel: tessel-update: " + std::string(error.what()) + "\n"};
  }
}

}  // namespace tessel::standins
