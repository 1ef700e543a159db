/*
 * Starts the public-edge program with a certificate and key, then works with it through its state
 * folder: registrations are written there and the request log is read back from there. Clients
 * reach its system-picked port through the connect-to entries built here.
 */
#include "standins/public-edge/testing/public_edge_process.h"

#include "standins/public-edge/edge_server.h"
#include "standins/public-edge/tunnel_registration.h"

namespace tessel::standins::edge::testing {

std::filesystem::path publicEdgeExecutable() { return standins::testing::standinExecutable("public-edge"); }

PublicEdgeProcess::PublicEdgeProcess(const std::filesystem::path& home,
                                     const tessel::testing::TestCertificateFiles& certificates,
                                     const std::filesystem::path& log)
    : server_("public-edge", home,
              {"--certificate", certificates.certificateFile.string(), "--key", certificates.keyFile.string()},
              edgeAnnouncementFile, log) {}

std::string PublicEdgeProcess::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> PublicEdgeProcess::connectTo() const { return {connectTo(kMcpHost), connectTo(kApiHost)}; }

std::vector<EdgeRequest> PublicEdgeProcess::requests() const { return readEdgeRequests(stateFolder()); }

void PublicEdgeProcess::registerTunnel(const std::string& host, int port, pid_t pid) const {
  // A start time that cannot be read is stored as 0, which registrationAlive() takes as unknown,
  // so that only the pid is checked.
  writeRegistration(stateFolder(), {host, port, pid, processStartTime(pid).value_or(0)});
}

}  // namespace tessel::standins::edge::testing
