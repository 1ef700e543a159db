#pragma once

#include <filesystem>
#include <memory>

#include "standins/release-server/release_command.h"

namespace tessel::standins::release {

// The release server's HTTPS service on 127.0.0.1, written directly on OpenSSL so that each
// answer goes out byte for byte as written (release_answer.h). One request per connection, each
// on a thread of its own; knobs (release_knobs.h) are read and the request logged
// (release_request_log.h) before the answer goes out.
class ReleaseServer {
 public:
  // `stateFolder` receives the request log.
  ReleaseServer(ReleaseOptions options, std::filesystem::path stateFolder);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // Loads the certificate and key, binds and starts accepting on a thread of its own; returns
  // the bound port. Throws std::runtime_error when any of this fails.
  int start();

  // Stops accepting, ends stalled answers and joins every thread. Safe to call more than once.
  void stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// "<state folder>/release-server.json": {"pid": N, "port": N} of the running server.
std::filesystem::path releaseAnnouncementFile(const std::filesystem::path& stateFolder);

}  // namespace tessel::standins::release
