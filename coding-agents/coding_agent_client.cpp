/*
 * Runs the helper as a child process for each check and turns its output into a status record. The
 * member status() hands copies of the client and the profile to the background pool, where
 * checkStatus calls askHelper. That builds the request, runs it, then parses and checks the
 * answer. Exceptions on that path stop at checkStatus, which answers with the check_failed record
 * instead.
 */
#include "coding-agents/coding_agent_client.h"

#include <utility>

#include "base/async/background.h"
#include "base/json.h"
#include "coding-agents/coding_agent_error.h"
#include "platform/child_process.h"

namespace tessel::coding_agents {
namespace {

platform::ChildProcessRequest statusRequest(const TesselCodingAgentClient& client,
                                            const std::string& profile) {
  platform::ChildProcessRequest request;
  request.executable = client.helper.string();
  request.arguments = {"status", profile};
  request.wholeEnvironment = true;
  request.input.kind = platform::ChildInput::Kind::null;
  request.output.kind = platform::ChildOutput::Kind::captured;
  request.error.kind = platform::ChildOutput::Kind::discarded;
  // Counted from the moment the request is built, on the thread that runs the check, so time spent
  // waiting for the background pool does not use it up.
  request.deadline = std::chrono::steady_clock::now() + client.limits.deadline;
  request.killWait = client.limits.killWait;
  // One byte past the limit, so an answer that is too long shows as cut.
  request.captureLimit = client.limits.outputLimit + 1;
  return request;
}

// The helper's record for `profile`. Throws whatever failed.
TesselCodingAgentStatus askHelper(const TesselCodingAgentClient& client,
                                  const std::string& profile) {
  platform::ChildProcessResult result = platform::runChildProcess(statusRequest(client, profile));
  // With the default limit of 8192, at most 8193 bytes are captured: an answer of 8192 passes, and
  // a longer one has size 8193 and is refused instead of being parsed cut short.
  if (result.signaled || result.status != 0 || result.output.empty() ||
      result.output.size() > client.limits.outputLimit) {
    throw TesselCodingAgentFailure(TesselCodingAgentError::invalidInput);
  }
  std::optional<TesselCodingAgentStatus> status = decodeStatus(base::parseJson(result.output));
  if (!status || status->profile != profile) {
    throw TesselCodingAgentFailure(TesselCodingAgentError::invalidInput);
  }
  return std::move(*status);
}

}  // namespace

TesselCodingAgentStatus checkFailedStatus(const std::string& profile) {
  // Filled by position, so the order must follow the struct's fields.
  return TesselCodingAgentStatus{profile, std::string(kStateCheckFailed),
                                 std::string(kAuthenticationNotChecked), false, std::nullopt,
                                 std::nullopt, std::nullopt};
}

TesselCodingAgentStatus checkStatus(const TesselCodingAgentClient& client,
                                    const std::string& profile) {
  try {
    return askHelper(client, profile);
  } catch (...) {
    // Catches everything, so JSON errors and a failed start end here like a refused answer, and
    // the caller cannot tell them apart.
    return checkFailedStatus(profile);
  }
}

base::Task<TesselCodingAgentStatus> TesselCodingAgentClient::status(std::string profile) const {
  // The work holds copies, so the Task outlives this client safely.
  auto work = [client = *this, profile = std::move(profile)] {
    return checkStatus(client, profile);
  };
  return base::background(std::move(work));
}

}  // namespace tessel::coding_agents
