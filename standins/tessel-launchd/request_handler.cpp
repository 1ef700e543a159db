/*
 * Turns JSON requests into answers by combining two kinds of state: registrations_, the saved list
 * of agents, and the jobs loaded in the supervisor. The two are separate: an agent can be
 * registered without being loaded, and bootstrap loads a job without registering it. The
 * constructor reads the saved list, login() loads its approved entries, and handle() picks the
 * method for a verb. Changes to the list go through update(), which saves the file before memory
 * changes. Verbs that may have to wait for a process return a poll function with a deadline
 * instead of blocking.
 */
#include "standins/tessel-launchd/request_handler.h"

#include <unistd.h>

#include <algorithm>

#include "standins/common/standin_state.h"
#include "standins/tessel-launchd/launchd_protocol.h"

namespace tessel::standins::launchd {
namespace {

using Clock = std::chrono::steady_clock;

// How long bootout and kickstart -k wait for the job before answering "in progress"; inside the
// client's 5 s bound.
constexpr auto kAnswerWithin = std::chrono::milliseconds(4000);
// x-shutdown: the longest a job gets between SIGTERM and SIGKILL, and the bound on its answer.
constexpr double kShutdownExitTimeOut = 3.0;
// Leaves 1.5 s after the 3.0 s exit limit for killed jobs to disappear before the deadline answer
// is due.
constexpr auto kShutdownAnswerWithin = std::chrono::milliseconds(4500);

// An absent member becomes empty text, so the verbs test for empty instead of handling a missing
// value.
std::string text(const base::Json& request, const char* key) {
  return base::stringMember(request, key).value_or("");
}

// A definition name is one file name of the bundle's LaunchAgents folder.
bool isPlainFileName(const std::string& name) {
  // The name is joined to the LaunchAgents path, where "../x.plist" would lead out of the folder;
  // a NUL would cut the path short in a system call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

base::Json notLoaded(const std::string& label) {
  return refusalAnswer(kExitNotFound,
                       "Could not find service \"" + label +
                           "\" in domain for user gui: " + std::to_string(::getuid()));
}

HandlerResult now(base::Json answer) { return HandlerResult{.answer = std::move(answer)}; }

// A string knob is the refusal text itself; another value, such as true, gets the general
// sentence.
std::string registerErrorText(const base::Json& knob) {
  if (knob.is_string()) return knob.get<std::string>();
  return "The operation couldn't be completed. (tessel-launchd register_error knob)";
}

}  // namespace

// Optional members are added only when they have a value, so a reader has to test for their
// presence; a job without a process has no "pid". With a bundle, the program is joined to it:
// "/A.app" and "Contents/MacOS/x" give "/A.app/Contents/MacOS/x", while an absolute program stays
// as it is.
base::Json snapshotJson(const JobSnapshot& snapshot) {
  base::Json job = {
      {"label", snapshot.definition.label},
      {"path", snapshot.definition.plist.string()},
      {"program", snapshot.definition.bundle
                      ? (*snapshot.definition.bundle / snapshot.definition.program).string()
                      : snapshot.definition.program},
      {"arguments", snapshot.definition.programArguments},
      {"state", std::string(stateName(snapshot.state))}};
  if (snapshot.definition.bundle) job["bundle"] = snapshot.definition.bundle->string();
  if (snapshot.pid) job["pid"] = *snapshot.pid;
  if (snapshot.lastExitStatus) job["lastExitStatus"] = *snapshot.lastExitStatus;
  if (snapshot.lastTerminatingSignal)
    job["lastTerminatingSignal"] = *snapshot.lastTerminatingSignal;
  if (snapshot.lastStartError) job["lastStartError"] = *snapshot.lastStartError;
  return job;
}

// One malformed entry makes the whole read throw, and registrations_ then stays empty. Moving the
// file matters because the next update() would otherwise replace it with the new, shorter list.
RequestHandler::RequestHandler(Supervisor& supervisor, platform::LaunchdStateFolder state,
                               Knobs knobs, Log log)
    : supervisor_(supervisor),
      state_(std::move(state)),
      knobs_(std::move(knobs)),
      log_(std::move(log)) {
  try {
    registrations_ = readRegistrations(state_.registrationsFile());
  } catch (const std::exception& error) {
    // Kept aside for a person to read; the daemon serves with no registrations.
    auto aside = state_.registrationsFile();
    // += extends the file name itself, where /= would name a child of it.
    aside += ".unreadable";
    std::error_code ignored;
    std::filesystem::rename(state_.registrationsFile(), aside, ignored);
    log_(std::string("cannot read registrations.json (moved aside): ") + error.what());
  }
}

// loadRegistered() logs a failure and returns it instead of throwing, so one broken definition
// does not keep the later agents from loading.
void RequestHandler::login() {
  for (const auto& registration : registrations_) {
    if (registration.approved) loadRegistered(registration);
  }
}

// Returns the error text, or none on success. A label that is already loaded counts as success,
// whichever definition it came from.
std::optional<std::string> RequestHandler::loadRegistered(const Registration& registration) {
  if (supervisor_.isLoaded(registration.label)) return std::nullopt;
  try {
    JobDefinition job = readJobDefinition(registration.plist(), registration.bundle);
    // The definition is read anew and may have changed since registration. Under a different label
    // the job would be out of reach of deny and unregister, which look it up by the registered
    // label.
    if (job.label != registration.label) {
      throw DefinitionError("The service definition " + registration.plistName +
                            " now has the label " + job.label + ".");
    }
    supervisor_.load(std::move(job));
    return std::nullopt;
  } catch (const std::exception& error) {
    log_("cannot load " + registration.label + ": " + error.what());
    return error.what();
  }
}

// Dispatches on the verb, and the order of the tests matters: verbs above the shuttingDown_ test
// are still answered during a shutdown, those below it are refused.
HandlerResult RequestHandler::handle(const base::Json& request) {
  std::string verb = text(request, "verb");
  std::string label = text(request, "label");
  // Pings are not recorded. The other verbs are, before they are checked or refused, as the verb
  // followed by the members present in this fixed order; a kickstart of "a" gives ["kickstart",
  // "a"], with or without "kill".
  if (verb != "ping") {
    std::vector<std::string> argv = {verb};
    for (const char* key : {"label", "plistName", "plist"}) {
      if (auto value = base::stringMember(request, key)) argv.push_back(*value);
    }
    recordCall("tessel-launchd", argv);
  }
  if (verb == "ping") return now(acceptedAnswer({{"pid", ::getpid()}}));
  if (verb == "status") return status(request);
  if (verb == "registrations") return listRegistrations();
  if (verb == "print") return print(label);
  if (verb == "list") return list();
  if (verb == "shutdown") return shutdown();
  // From here on verbs can change the list or start jobs, which would keep the supervisor from
  // becoming empty.
  if (shuttingDown_) return now(refusalAnswer(kExitFailure, "tessel-launchd is shutting down."));
  if (verb == "register") return registerAgent(request);
  if (verb == "unregister") return unregisterAgent(request);
  if (verb == "approve") return approve(label);
  if (verb == "deny") return deny(label);
  if (verb == "kickstart")
    return kickstart(label, base::boolMember(request, "kill").value_or(false));
  if (verb == "bootout") return bootout(label);
  if (verb == "bootstrap") return bootstrap(request);
  return now(
      refusalAnswer(kExitUsage, "tessel-launchd does not know the request \"" + verb + "\"."));
}

// The flag is set before unloading and is not reset, so later requests to load or start a job are
// refused.
std::vector<pid_t> RequestHandler::beginShutdown() {
  shuttingDown_ = true;
  log_("shutting down");
  return supervisor_.unloadAll(kShutdownExitTimeOut);
}

HandlerResult RequestHandler::status(const base::Json& request) {
  std::string bundle = text(request, "bundle");
  std::string plistName = text(request, "plistName");
  // An unusable name is answered with notFound, not with a refusal.
  if (!isPlainFileName(plistName) || bundle.empty()) {
    return now(
        acceptedAnswer({{"status", static_cast<int>(platform::AgentServiceStatus::notFound)}}));
  }
  auto found = findRegistration(bundle, plistName);
  platform::AgentServiceStatus status;
  // A registration decides the status without a look at the disk, so an approved agent reports
  // enabled even after its definition file is gone.
  if (found != registrations_.end()) {
    status = found->approved ? platform::AgentServiceStatus::enabled
                             : platform::AgentServiceStatus::requiresApproval;
  } else {
    std::error_code error;
    // A throwaway registration, used only to build the path; plist() reads neither the label nor
    // the approval.
    auto plist = Registration{"", plistName, bundle, false}.plist();
    bool defined = std::filesystem::exists(std::filesystem::symlink_status(plist, error));
    status = defined ? platform::AgentServiceStatus::notRegistered
                     : platform::AgentServiceStatus::notFound;
  }
  return now(acceptedAnswer({{"status", static_cast<int>(status)}}));
}

// Checks everything that can refuse first, then saves, then loads. Success is answered with the
// resulting status, so a client learns from it whether approval is still needed.
HandlerResult RequestHandler::registerAgent(const base::Json& request) {
  std::string bundle = text(request, "bundle");
  std::string plistName = text(request, "plistName");
  if (!isPlainFileName(plistName) || bundle.empty() || bundle.front() != '/') {
    return now(
        refusalAnswer(kExitFailure, "Invalid service definition name \"" + plistName + "\"."));
  }
  // Read once, so all the knobs consulted below come from the same reading.
  base::Json knobs = knobs_();
  if (knobs.contains("register_error")) {
    return now(refusalAnswer(kExitFailure, registerErrorText(knobs.at("register_error"))));
  }
  // The label is known only once the definition has been read; plist() does not need it.
  Registration candidate{"", plistName, bundle, true};
  JobDefinition job;
  try {
    job = readJobDefinition(candidate.plist(), std::filesystem::path(bundle));
  } catch (const DefinitionError& error) {
    return now(refusalAnswer(kExitFailure, error.what()));
  }
  candidate.label = job.label;

  auto found = findRegistration(bundle, plistName);
  // Registering again keeps the earlier approval, so a denied agent stays denied. An approved one
  // is loaded again if it was booted out, and a failure to load is only logged.
  if (found != registrations_.end()) {
    if (found->approved) loadRegistered(*found);
    return status(request);
  }
  if (base::boolMember(knobs, "not_runnable").value_or(false)) {
    log_("register " + plistName + ": not marked runnable (knob)");
    return status(request);
  }
  // The same definition may already be loaded through bootstrap; that is accepted, and the load at
  // the end is skipped. Only a label loaded from a different path is refused.
  if (auto loaded = supervisor_.snapshot(job.label);
      loaded && loaded->definition.plist != job.plist) {
    return now(refusalAnswer(kExitFailure, "The label " + job.label + " is already loaded from " +
                                               loaded->definition.plist.string() + "."));
  }
  // Only "manual" withholds approval; an absent knob or another text approves at once.
  candidate.approved = base::stringMember(knobs, "approval").value_or("auto") != "manual";
  // Dropping entries with the same label keeps labels unique, which the lookup by label relies on.
  // A registration of that label from another bundle is thereby replaced.
  update([&](std::vector<Registration>& registrations) {
    std::erase_if(registrations,
                  [&](const Registration& other) { return other.label == candidate.label; });
    registrations.push_back(candidate);
  });
  log_("registered " + job.label + (candidate.approved ? "" : " (awaiting approval)"));
  // Comes after the save: if update() throws, no job has been started for an agent that was not
  // recorded.
  if (candidate.approved && !supervisor_.isLoaded(job.label)) supervisor_.load(std::move(job));
  return status(request);
}

HandlerResult RequestHandler::unregisterAgent(const base::Json& request) {
  auto found = findRegistration(text(request, "bundle"), text(request, "plistName"));
  if (found == registrations_.end()) {
    return now(refusalAnswer(kExitFailure,
                             "The service " + text(request, "plistName") + " is not registered."));
  }
  // A copy, because update() replaces the vector and leaves the iterator invalid.
  Registration registration = *found;
  update(
      [&](std::vector<Registration>& registrations) { std::erase(registrations, registration); });
  log_("unregistered " + registration.label);
  auto loaded = supervisor_.snapshot(registration.label);
  // A job with this label that was loaded from another definition keeps running.
  if (loaded && loaded->definition.plist == registration.plist()) {
    supervisor_.unload(registration.label);
  }
  return status(request);
}

HandlerResult RequestHandler::listRegistrations() {
  base::Json entries = base::Json::array();
  for (const auto& registration : registrations_) {
    entries.push_back({{"label", registration.label},
                       {"plistName", registration.plistName},
                       {"bundle", registration.bundle},
                       {"approved", registration.approved}});
  }
  return now(acceptedAnswer({{"registrations", entries}}));
}

// The approval is saved before the load is tried and stays in place when the load fails. For an
// agent already approved this only loads it, for example after a bootout.
HandlerResult RequestHandler::approve(const std::string& label) {
  auto found = findRegistration(label);
  if (found == registrations_.end()) {
    return now(
        refusalAnswer(kExitNotFound, "No registered service has the label \"" + label + "\"."));
  }
  if (!found->approved) {
    setApproval(label, true);
    log_("approved " + label);
  }
  // Looked up again because setApproval() replaces the vector that found pointed into.
  if (auto failure = loadRegistered(*findRegistration(label))) {
    return now(refusalAnswer(kExitFailure, *failure));
  }
  return now(acceptedAnswer());
}

HandlerResult RequestHandler::deny(const std::string& label) {
  auto found = findRegistration(label);
  if (found == registrations_.end()) {
    return now(
        refusalAnswer(kExitNotFound, "No registered service has the label \"" + label + "\"."));
  }
  if (found->approved) {
    setApproval(label, false);
    log_("denied " + label);
  }
  // Runs even if approval was already withheld, since bootstrap can load the job without asking
  // for it.
  supervisor_.unload(label);
  return now(acceptedAnswer());
}

HandlerResult RequestHandler::print(const std::string& label) {
  auto snapshot = supervisor_.snapshot(label);
  if (!snapshot) return now(notLoaded(label));
  return now(acceptedAnswer({{"job", snapshotJson(*snapshot)}}));
}

HandlerResult RequestHandler::list() {
  base::Json jobs = base::Json::array();
  for (const auto& snapshot : supervisor_.snapshots()) jobs.push_back(snapshotJson(snapshot));
  return now(acceptedAnswer({{"jobs", jobs}}));
}

// Compares the job with a snapshot taken before the request to tell a new start from the old
// process. With startAttempts at 3, the poll waits while the count is still 3; at 4 it reports the
// start error, an immediate end or the new pid.
HandlerResult RequestHandler::kickstart(const std::string& label, bool kill) {
  auto before = supervisor_.snapshot(label);
  if (!before) return now(notLoaded(label));
  try {
    supervisor_.kickstart(label, kill);
  } catch (const std::exception& error) {
    return now(refusalAnswer(kExitFailure,
                             "Could not kickstart service \"" + label + "\": " + error.what()));
  }
  std::uint64_t attempts = before->startAttempts;
  // Without kill a running job is left alone and no new attempt is awaited, so its pid is the
  // answer.
  bool alreadyRunning = before->pid && !kill;
  // label is captured by value because the poll can run after this call has returned and its
  // argument is gone.
  auto poll = [this, label, attempts, alreadyRunning]() -> std::optional<base::Json> {
    auto job = supervisor_.snapshot(label);
    if (!job) return notLoaded(label);
    if (alreadyRunning) return acceptedAnswer({{"pid", *job->pid}});
    if (job->startAttempts == attempts) return std::nullopt;
    if (job->lastStartError) {
      return refusalAnswer(
          kExitFailure, "Could not kickstart service \"" + label + "\": " + *job->lastStartError);
    }
    // A new attempt with neither a start error nor a process means the program started and has
    // already ended.
    if (!job->pid)
      return refusalAnswer(kExitFailure, "The service \"" + label + "\" ended at once.");
    return acceptedAnswer({{"pid", *job->pid}});
  };
  // A first poll here answers at once when nothing is left to wait for; only otherwise is the
  // answer deferred.
  if (auto answer = poll()) return now(*answer);
  return HandlerResult{
      .deferred =
          DeferredAnswer{.poll = poll,
                         .deadline = Clock::now() + kAnswerWithin,
                         .atDeadline = refusalAnswer(
                             kExitInProgress, "Kickstart failed: 36: Operation now in progress")}};
}

// The label counts as loaded until the supervisor drops the job, which is what the poll waits for.
// The registration is not touched, so an approved agent loads again at the next login().
HandlerResult RequestHandler::bootout(const std::string& label) {
  if (!supervisor_.isLoaded(label)) return now(notLoaded(label));
  supervisor_.unload(label);
  auto poll = [this, label]() -> std::optional<base::Json> {
    if (supervisor_.isLoaded(label)) return std::nullopt;
    return acceptedAnswer();
  };
  if (auto answer = poll()) return now(*answer);
  return HandlerResult{.deferred = DeferredAnswer{
                           .poll = poll,
                           .deadline = Clock::now() + kAnswerWithin,
                           .atDeadline = refusalAnswer(
                               kExitInProgress, "Boot-out failed: 36: Operation now in progress")}};
}

// Loads a definition without consulting or changing the registrations, so login() will not bring
// this job back by itself.
HandlerResult RequestHandler::bootstrap(const base::Json& request) {
  std::filesystem::path plist = text(request, "plist");
  if (plist.empty() || !plist.is_absolute()) {
    return now(refusalAnswer(
        kExitInputOutput, "Bootstrap failed: 5: Input/output error (the path must be absolute)"));
  }
  JobDefinition job;
  try {
    job = readJobDefinition(plist, bundleOfDefinition(plist));
  } catch (const DefinitionError& error) {
    return now(refusalAnswer(
        kExitInputOutput,
        std::string("Bootstrap failed: 5: Input/output error (") + error.what() + ")"));
  }
  // Stricter than register: a label already loaded is refused even when it comes from this same
  // file.
  if (supervisor_.isLoaded(job.label)) {
    return now(refusalAnswer(kExitInputOutput, "Bootstrap failed: 5: Input/output error (service " +
                                                   job.label + " is already loaded)"));
  }
  supervisor_.load(std::move(job));
  return now(acceptedAnswer());
}

// The pids are collected when the unloading begins, and the same answer is sent whether the
// supervisor empties in time or the deadline passes. It is deferred even when no job is loaded.
HandlerResult RequestHandler::shutdown() {
  std::vector<pid_t> pids = beginShutdown();
  auto answer = acceptedAnswer({{"pids", pids}});
  auto poll = [this, answer]() -> std::optional<base::Json> {
    if (!supervisor_.empty()) return std::nullopt;
    return answer;
  };
  return HandlerResult{.deferred = DeferredAnswer{.poll = poll,
                                                  .deadline = Clock::now() + kShutdownAnswerWithin,
                                                  .atDeadline = answer},
                       .exitAfterAnswer = true};
}

// Bundles are compared as text, so "/A.app" and "/A.app/" are different. No match gives end(), and
// the iterator is valid only until the next update().
std::vector<Registration>::iterator RequestHandler::findRegistration(const std::string& bundle,
                                                                     const std::string& plistName) {
  return std::find_if(registrations_.begin(), registrations_.end(), [&](const Registration& entry) {
    return entry.bundle == bundle && entry.plistName == plistName;
  });
}

std::vector<Registration>::iterator RequestHandler::findRegistration(const std::string& label) {
  return std::find_if(registrations_.begin(), registrations_.end(),
                      [&](const Registration& entry) { return entry.label == label; });
}

// Works on a copy and swaps it in only after the write has succeeded. Each call invalidates
// iterators from findRegistration().
void RequestHandler::update(const std::function<void(std::vector<Registration>&)>& change) {
  std::vector<Registration> changed = registrations_;
  change(changed);
  writeRegistrations(state_.registrationsFile(), changed);
  registrations_ = std::move(changed);
}

// Rewrites the file even if nothing differs, so approve and deny call it only when the flag has to
// change.
void RequestHandler::setApproval(const std::string& label, bool approved) {
  update([&](std::vector<Registration>& registrations) {
    for (auto& registration : registrations) {
      if (registration.label == label) registration.approved = approved;
    }
  });
}

}  // namespace tessel::standins::launchd
