#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/service_management.h"
#include "standins/tessel-launchd/registrations.h"
#include "standins/tessel-launchd/supervisor.h"

namespace tessel::standins::launchd {

// An answer sent once a condition holds (a job unloaded, a job started again), or at a deadline.
struct DeferredAnswer {
  // The answer once it is ready; none while it is not.
  std::function<std::optional<base::Json>()> poll;
  std::chrono::steady_clock::time_point deadline{};
  // Sent when the deadline comes first.
  base::Json atDeadline{};
};

// What one request leads to: an answer now, or a deferred one.
struct HandlerResult {
  std::optional<base::Json> answer{};
  std::optional<DeferredAnswer> deferred{};
  // The daemon stops serving once this answer is sent (x-shutdown).
  bool exitAfterAnswer = false;
};

// The daemon's verbs: the service-management requests (status, register, unregister,
// registrations), approval (approve, deny) and launchctl's (print, list, kickstart, bootout,
// bootstrap, shutdown), over the registrations file and the supervisor. Knobs of
// "tessel-launchd": "register_error" (text or true) refuses every register, "not_runnable": true
// lets register succeed without recording anything, "approval": "manual" leaves new registrations
// awaiting approve.
class RequestHandler {
 public:
  using Log = std::function<void(const std::string&)>;
  // The knobs of tessel-launchd, read afresh for each request.
  using Knobs = std::function<base::Json()>;

  RequestHandler(Supervisor& supervisor, platform::LaunchdStateFolder state, Knobs knobs, Log log);

  // Loads the approved registrations, as a login does; a definition that cannot be read any
  // more is logged and its registration kept.
  void login();
  // What one request (an object with a "verb") leads to; records the call in calls.jsonl.
  // Throws std::system_error when the registrations cannot be saved (nothing changed then).
  HandlerResult handle(const base::Json& request);
  // Unloads every job (SIGTERM to the daemon, x-shutdown); afterwards only reads are served.
  std::vector<pid_t> beginShutdown();
  bool shuttingDown() const { return shuttingDown_; }

 private:
  HandlerResult status(const base::Json& request);
  HandlerResult registerAgent(const base::Json& request);
  HandlerResult unregisterAgent(const base::Json& request);
  HandlerResult listRegistrations();
  HandlerResult approve(const std::string& label);
  HandlerResult deny(const std::string& label);
  HandlerResult print(const std::string& label);
  HandlerResult list();
  HandlerResult kickstart(const std::string& label, bool kill);
  HandlerResult bootout(const std::string& label);
  HandlerResult bootstrap(const base::Json& request);
  HandlerResult shutdown();

  std::vector<Registration>::iterator findRegistration(const std::string& bundle,
                                                       const std::string& plistName);
  std::vector<Registration>::iterator findRegistration(const std::string& label);
  // Saves the registrations as `change` leaves them; when the file cannot be written, nothing
  // changes and the error is thrown.
  void update(const std::function<void(std::vector<Registration>&)>& change);
  void setApproval(const std::string& label, bool approved);
  // Loads a registration's job unless its label is loaded; false (logged) when it cannot be.
  std::optional<std::string> loadRegistered(const Registration& registration);

  Supervisor& supervisor_;
  platform::LaunchdStateFolder state_;
  Knobs knobs_;
  Log log_;
  std::vector<Registration> registrations_;
  bool shuttingDown_ = false;
};

// The JSON a client receives for one loaded job.
base::Json snapshotJson(const JobSnapshot& snapshot);

}  // namespace tessel::standins::launchd
