/*
 * Runs one system tool to its end and folds its failures into a single error kind. The request is
 * built first, with a fixed environment and no streams, then handed to the blocking child process
 * call.
 */
#include "update/update_process.h"

#include "platform/child_process.h"
#include "update/update_error.h"

namespace tessel::update::TesselUpdateProcess {

namespace {

platform::ChildProcessRequest toolRequest(const std::string& executable,
                                          const std::vector<std::string>& arguments,
                                          std::chrono::duration<double> limit,
                                          std::stop_token stop) {
  platform::ChildProcessRequest request;
  request.executable = executable;
  request.arguments = arguments;
  request.environment = {{"PATH", kToolSearchPath}};
  request.wholeEnvironment = true;
  request.input.kind = platform::ChildInput::Kind::null;
  request.output.kind = platform::ChildOutput::Kind::discarded;
  request.error.kind = platform::ChildOutput::Kind::discarded;
  // The limit becomes a fixed point in time when the request is built, so the time needed to start
  // the tool counts against it.
  request.deadline = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit);
  request.killWait = kToolKillWait;
  request.stop = std::move(stop);
  return request;
}

}  // namespace

void run(const std::string& executable, const std::vector<std::string>& arguments,
         std::chrono::duration<double> limit, std::stop_token stop) {
  platform::ChildProcessResult result;
  try {
    result = platform::runChildProcess(toolRequest(executable, arguments, limit, std::move(stop)));
  } catch (const platform::ProcessExecutionTimeout&) {
    throw TesselUpdateError(TesselUpdateError::Kind::invalidArtifact);
  }
  // A death by signal fails whatever the status field holds.
  if (result.signaled || result.status != 0) {
    throw TesselUpdateError(TesselUpdateError::Kind::invalidArtifact);
  }
}

}  // namespace tessel::update::TesselUpdateProcess
