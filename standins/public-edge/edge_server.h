#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "standins/public-edge/edge_command.h"

namespace tessel::standins::edge {

// The public edge's HTTPS service on 127.0.0.1. Per Host header it answers 530 with an HTML page
// while no live Tunnel is registered for the host; otherwise it forwards the request (method,
// target, headers, body) over plain HTTP to the registered port on 127.0.0.1 and relays the
// answer unchanged, a redirect included (never followed). Knobs (edge_knobs.h) are read for
// every request; every request is logged (request_log.h) before its answer goes out.
class EdgeServer {
 public:
  // `stateFolder` holds the registrations, the log and the announcement (tunnel_registration.h).
  EdgeServer(EdgeOptions options, std::filesystem::path stateFolder);
  ~EdgeServer();
  EdgeServer(const EdgeServer&) = delete;
  EdgeServer& operator=(const EdgeServer&) = delete;

  // Loads the certificate and key, binds and serves on a thread of its own; returns the bound
  // port once connections are accepted. Throws std::runtime_error when any of this fails.
  int start();

  // Stops serving and joins the thread. Safe to call more than once.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "<edge folder>/edge.json": {"pid": N, "port": N} of the running edge, written once it listens.
std::filesystem::path edgeAnnouncementFile(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::edge
