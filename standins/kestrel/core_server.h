#pragma once

#include <memory>
#include <string>
#include <vector>

#include "standins/kestrel/core_configuration.h"
#include "standins/kestrel/kestrel_context.h"

namespace tessel::standins {

// The stand-in Core's loopback HTTP service on the configured host and port: /healthz, /mcp,
// /internal/runtime/status and the two OAuth discovery documents. Knobs are read afresh for
// every request, and every request is recorded in calls.jsonl (method, path, status; never a
// header); requests to /mcp are also logged in full in mcp-requests.jsonl, the access key only
// as its digest (standins/common/mcp_request_log.h). Stopping ends delayed answers at once.
class CoreServer {
 public:
  // `arguments` is the command line recorded with each request.
  CoreServer(KestrelContext context, CoreConfiguration configuration,
             std::vector<std::string> arguments);
  ~CoreServer();
  CoreServer(const CoreServer&) = delete;
  CoreServer& operator=(const CoreServer&) = delete;

  // Binds the configured host and port; throws KestrelSetupError when that fails (the port is
  // taken, the host is not an address of this machine).
  void bind();

  // Serves on a thread of its own; returns once requests are being accepted.
  void start();

  // Wakes delayed answers, stops serving and joins the thread. Safe to call more than once.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// True when the freeze record update-services.json in `paths`' private folder holds
// "update_locked": true; false when it is missing or unreadable.
bool freezeRecordLocked(const config::AppPaths& paths);

}  // namespace tessel::standins
