/*
 * Runs a release server as a separate process for tests and gives them ways to reach and observe
 * it. The constructor turns certificate files and root into the program's flags, without --port,
 * so the system picks one. That port goes into the connect-to entries, while knobs and logged
 * requests pass through files in the state folder.
 */
#include "standins/release-server/testing/release_server_process.h"

#include "base/url.h"
#include "config/deployment_metadata.h"
#include "standins/common/standin_state.h"
#include "standins/release-server/release_server.h"

namespace tessel::standins::release::testing {

std::filesystem::path releaseServerExecutable() { return standins::testing::standinExecutable("release-server"); }

std::vector<std::string> releaseServerHosts() {
  using Environment = config::TesselDeploymentMetadata::Environment;
  std::vector<std::string> hosts;
  for (Environment environment : {Environment::production, Environment::test}) {
    hosts.push_back(base::parseUrl(config::expectedServerOrigin(environment))->host);
  }
  return hosts;
}

ReleaseServerProcess::ReleaseServerProcess(const std::filesystem::path& home, const std::filesystem::path& root,
                                           const tessel::testing::TestCertificateFiles& certificates,
                                           const std::filesystem::path& log)
    : server_("release-server", home,
              {"--certificate", certificates.certificateFile.string(), "--key", certificates.keyFile.string(), "--root",
               root.string()},
              releaseAnnouncementFile, log) {}

std::string ReleaseServerProcess::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port());
}

std::vector<std::string> ReleaseServerProcess::connectTo() const {
  std::vector<std::string> entries;
  for (const std::string& host : releaseServerHosts()) entries.push_back(connectTo(host));
  return entries;
}

std::vector<ReleaseRequest> ReleaseServerProcess::requests() const { return readReleaseRequests(server_.stateFolder()); }

// Adds the outer member itself, so a caller passes just the paths, such as {"/a.dmg": {"status":
// 404}}.
void ReleaseServerProcess::setKnobs(const base::Json& knobs) const {
  writeKnobs(server_.stateFolder(), {{"release-server", knobs}});
}

}  // namespace tessel::standins::release::testing
