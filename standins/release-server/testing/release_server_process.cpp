#include "standins/release-server/testing/release_server_process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/url.h"
#include "config/deployment_metadata.h"
#include "standins/common/standin_state.h"
#include "standins/release-server/release_server.h"
#include "tessel_build_config.h"

namespace tessel::standins::release::testing {
namespace {

using namespace std::chrono_literals;

// The port of the announcement written by process `pid`; 0 while there is none.
int announcedPort(const std::filesystem::path& stateFolder, pid_t pid) {
  std::ifstream in(releaseAnnouncementFile(stateFolder));
  std::stringstream text;
  text << in.rdbuf();
  try {
    base::Json record = base::parseJson(text.str());
    if (base::int64Member(record, "pid") != pid) return 0;
    return static_cast<int>(base::int64Member(record, "port").value_or(0));
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

std::filesystem::path releaseServerExecutable() {
  return std::filesystem::path(TESSEL_STANDIN_BIN_DIR) / "release-server";
}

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
    : stateFolder_(home / ".tessel-standins") {
  process_ = std::make_unique<standins::testing::StandinProcess>(
      releaseServerExecutable(),
      std::vector<std::string>{"--certificate", certificates.certificateFile.string(), "--key",
                               certificates.keyFile.string(), "--root", root.string()},
      std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, log);
  bool up = standins::testing::eventually(
      [&] {
        port_ = announcedPort(stateFolder_, process_->pid());
        return port_ > 0 || !standins::testing::processAlive(process_->pid());
      },
      10s);
  if (!up || port_ <= 0) throw std::runtime_error("release-server did not come up:\n" + process_->log());
}

std::string ReleaseServerProcess::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ReleaseServerProcess::connectTo() const {
  std::vector<std::string> entries;
  for (const std::string& host : releaseServerHosts()) entries.push_back(connectTo(host));
  return entries;
}

std::vector<ReleaseRequest> ReleaseServerProcess::requests() const { return readReleaseRequests(stateFolder_); }

void ReleaseServerProcess::setKnobs(const base::Json& knobs) const {
  writeKnobs(stateFolder_, {{"release-server", knobs}});
}

int ReleaseServerProcess::stop(std::chrono::milliseconds grace) { return process_->stop(grace); }

}  // namespace tessel::standins::release::testing
