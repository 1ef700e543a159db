#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "standins/common/standin_serving.h"
#include "standins/kestrel/testing/standin_process.h"

namespace tessel::standins::testing {

// This build's stand-in program `name`.
std::filesystem::path standinExecutable(std::string_view name);

// A stand-in server (serveUntilTerminated) that a test started: program `name` with `arguments`,
// HOME `home` and PATH /usr/bin:/bin. The value owns the process: stop() or going away ends it by
// pid (SIGTERM, then SIGKILL) and reaps it. As a StandinProcess, its sanitizer reports go into
// <home>/sanitizer and fail the running test once it is reaped.
class StandinServerProcess {
 public:
  // Starts the server and waits up to 10 s for its announcement in the place `announcement`
  // names; its output goes to `log`. Throws std::runtime_error when it does not come up.
  StandinServerProcess(std::string_view name, const std::filesystem::path& home,
                       const std::vector<std::string>& arguments, const AnnouncementPlace& announcement,
                       const std::filesystem::path& log);

  pid_t pid() const { return process_->pid(); }
  // The port it announced.
  int port() const { return port_; }
  // <home>/.tessel-standins.
  const std::filesystem::path& stateFolder() const { return stateFolder_; }
  // Its output so far.
  std::string log() const { return process_->log(); }

  // SIGTERM, then SIGKILL after `grace`; the wait status.
  int stop(std::chrono::milliseconds grace) { return process_->stop(grace); }

 private:
  std::filesystem::path stateFolder_;
  std::unique_ptr<StandinProcess> process_;
  int port_ = 0;
};

}  // namespace tessel::standins::testing
