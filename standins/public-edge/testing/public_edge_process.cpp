#include "standins/public-edge/testing/public_edge_process.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/json.h"
#include "standins/public-edge/edge_server.h"
#include "standins/public-edge/tunnel_registration.h"
#include "tessel_build_config.h"

namespace tessel::standins::edge::testing {
namespace {

using namespace std::chrono_literals;

// The port of the announcement written by process `pid`; 0 while there is none.
int announcedPort(const std::filesystem::path& stateFolder, pid_t pid) {
  std::ifstream in(edgeAnnouncementFile(stateFolder));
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

std::filesystem::path publicEdgeExecutable() {
  return std::filesystem::path(TESSEL_STANDIN_BIN_DIR) / "public-edge";
}

PublicEdgeProcess::PublicEdgeProcess(const std::filesystem::path& home,
                                     const tessel::testing::TestCertificateFiles& certificates,
                                     const std::filesystem::path& log)
    : stateFolder_(home / ".tessel-standins") {
  process_ = std::make_unique<standins::testing::StandinProcess>(
      publicEdgeExecutable(),
      std::vector<std::string>{"--certificate", certificates.certificateFile.string(), "--key",
                               certificates.keyFile.string()},
      std::map<std::string, std::string>{{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}}, log);
  bool up = standins::testing::eventually(
      [&] {
        port_ = announcedPort(stateFolder_, process_->pid());
        return port_ > 0 || !standins::testing::processAlive(process_->pid());
      },
      10s);
  if (!up || port_ <= 0) throw std::runtime_error("public-edge did not come up:\n" + process_->log());
}

std::string PublicEdgeProcess::connectTo(const std::string& host) const {
  return host + ":443:127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> PublicEdgeProcess::connectTo() const { return {connectTo(kMcpHost), connectTo(kApiHost)}; }

std::vector<EdgeRequest> PublicEdgeProcess::requests() const { return readEdgeRequests(stateFolder_); }

void PublicEdgeProcess::registerTunnel(const std::string& host, int port, pid_t pid) const {
  writeRegistration(stateFolder_, {host, port, pid, processStartTime(pid).value_or(0)});
}

int PublicEdgeProcess::stop(std::chrono::milliseconds grace) { return process_->stop(grace); }

}  // namespace tessel::standins::edge::testing
