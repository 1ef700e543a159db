#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/testing/test_certificates.h"
#include "standins/common/testing/standin_server_process.h"
#include "standins/release-server/release_request_log.h"

namespace tessel::standins::release::testing {

// This build's release-server program.
std::filesystem::path releaseServerExecutable();

// The hosts of both deployments' server origins, which a test's certificate names.
std::vector<std::string> releaseServerHosts();

// A release-server process a test started with HOME `home`, serving `root` with `certificates`
// on a loopback port the system picked. The value owns the process: stop() or going away ends it
// by pid (SIGTERM, then SIGKILL) and reaps it.
class ReleaseServerProcess {
 public:
  // Starts the server and waits up to 10 s for its announcement; its output goes to `log`.
  // Throws std::runtime_error when it does not come up.
  ReleaseServerProcess(const std::filesystem::path& home, const std::filesystem::path& root,
                       const tessel::testing::TestCertificateFiles& certificates, const std::filesystem::path& log);

  pid_t pid() const { return server_.pid(); }
  int port() const { return server_.port(); }
  // The libcurl connect-to entry that sends https://<host>/ to this server.
  std::string connectTo(const std::string& host) const;
  // The connect-to entries of both server origins' hosts.
  std::vector<std::string> connectTo() const;
  // The requests logged so far.
  std::vector<ReleaseRequest> requests() const;
  // Sets the server's knobs (the "release-server" member of knobs.json), read by the next request.
  void setKnobs(const base::Json& knobs) const;
  // The server's output so far.
  std::string log() const { return server_.log(); }

  // SIGTERM, then SIGKILL after `grace`; the wait status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) { return server_.stop(grace); }

 private:
  standins::testing::StandinServerProcess server_;
};

}  // namespace tessel::standins::release::testing
