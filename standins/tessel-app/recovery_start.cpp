/*
 * Runs the arbiter as a child process on a detached thread; one shared atomic flag tells the
 * caller that the run is over, not whether it succeeded.
 */
#include "standins/tessel-app/recovery_start.h"

#include <iostream>
#include <thread>

#include "internal/updateengine/budgets.h"
#include "platform/child_process.h"

namespace tessel::standins {

std::shared_ptr<const std::atomic<bool>> startRecovery(const std::filesystem::path& arbiter,
                                                       const std::filesystem::path& root,
                                                       const std::string& transactionID) {
  platform::ChildProcessRequest request;
  request.executable = arbiter.string();
  request.arguments = {"--root", root.string(), "--transaction-id", transactionID, "--recover-if-unlocked"};
  request.input.kind = platform::ChildInput::Kind::null;
  request.output.kind = platform::ChildOutput::Kind::discarded;
  request.error.kind = platform::ChildOutput::Kind::discarded;
  request.newSession = true;
  // The limit counts from this call, not from the child's start.
  request.deadline = std::chrono::steady_clock::now() + updateengine::kArbiterRunLimit;
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Both captures are copies: the thread outlives this call, and shared ownership keeps the flag
  // alive even if the caller drops its pointer.
  std::thread([request, ended] {
    // An exception leaving the thread would terminate the app; caught here, it still lets the flag
    // turn true.
    try {
      platform::runChildProcess(request);
    } catch (const std::exception& error) {
      std::cerr << "tessel-app: recovery: " << error.what() << std::endl;
    }
    *ended = true;
  }).detach();
  return ended;
}

}  // namespace tessel::standins
