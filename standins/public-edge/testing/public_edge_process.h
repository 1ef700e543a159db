#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "standins/common/testing/standin_server_process.h"
#include "standins/public-edge/request_log.h"
#include "base/testing/test_certificates.h"

namespace tessel::standins::edge::testing {

// The names a test's edge serves: made-up dotted domains that resolve nowhere, reached through
// the client's connect-to entries.
inline constexpr const char* kMcpHost = "mcp.tessel-e2e.test";
inline constexpr const char* kApiHost = "api.tessel-e2e.test";

// This build's public-edge program.
std::filesystem::path publicEdgeExecutable();

// A public-edge process a test started with HOME `home`, serving `certificates` on a loopback
// port the system picked. The value owns the process: stop() or going away ends it by pid
// (SIGTERM, then SIGKILL) and reaps it. As a StandinProcess, its sanitizer reports go into
// <home>/sanitizer and fail the running test once it is reaped.
class PublicEdgeProcess {
 public:
  // Starts the edge and waits up to 10 s for its announcement; its output goes to `log`.
  // Throws std::runtime_error when it does not come up.
  PublicEdgeProcess(const std::filesystem::path& home,
                    const tessel::testing::TestCertificateFiles& certificates,
                    const std::filesystem::path& log);

  pid_t pid() const { return server_.pid(); }
  int port() const { return server_.port(); }
  // <home>/.tessel-standins.
  const std::filesystem::path& stateFolder() const { return server_.stateFolder(); }
  // The libcurl connect-to entry that sends https://<host>/ to this edge.
  std::string connectTo(const std::string& host) const;
  // The connect-to entries of both test hosts.
  std::vector<std::string> connectTo() const;
  // The requests logged so far.
  std::vector<EdgeRequest> requests() const;
  // The edge's output so far.
  std::string log() const { return server_.log(); }

  // Registers a Tunnel for `host` that forwards to 127.0.0.1:`port` while `pid` lives.
  void registerTunnel(const std::string& host, int port, pid_t pid) const;

  // SIGTERM, then SIGKILL after `grace`; the wait status.
  int stop(std::chrono::milliseconds grace = std::chrono::seconds(5)) { return server_.stop(grace); }

 private:
  standins::testing::StandinServerProcess server_;
};

}  // namespace tessel::standins::edge::testing
