/*
 * Drives the coding-agent helper from a command line in the role of the Core. parseCallerCommand
 * checks the words, and runCaller turns the verb into one or more helper runs. Status, prepare and
 * update are a single run whose output is passed on. Trial, record and reject first ask the
 * helper's status for its candidate, then act on exactly the digests it reported. A trial also
 * talks to the running adapter, which takes a pipe on standard input, an answer file and a second
 * thread.
 */
#include "standins/coding-agent-caller/caller_command.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <thread>
#include <map>
#include <optional>
#include <stdexcept>

#include "base/json.h"
#include "coding-agent-helper/helper_commands.h"
#include "coding-agents/coding_agent_status.h"
#include "platform/child_process.h"
#include "platform/file_descriptor.h"
#include "standins/coding-agent-caller/verification_record_writer.h"

namespace tessel::standins::coding_agent_caller {
namespace {

namespace fs = std::filesystem;
using coding_agents::TesselCodingAgentCandidate;
using Environment = std::map<std::string, std::string>;

constexpr std::string_view kUsage =
    "usage: coding-agent-caller --helper <path> [--helper-arg <word>]... --runtime-home <folder> "
    "status|prepare|update|trial|record|reject <profile>";
// How long a trial waits for the adapter's answer to initialize.
constexpr std::chrono::seconds kTrialTimeout{60};
// The newline completes the message, since messages are exchanged as lines. answersInitialize
// expects the same id and protocol version, so the two change together.
const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":{}}})"
    "\n";

// The configured helper arguments go before the command words: with "--x" configured, a status
// call runs as "--x status <profile>". The deadline bounds each such run to ten minutes.
platform::ChildProcessResult runHelper(const CallerCommand& command, std::vector<std::string> words,
                                       Environment environment = {}, std::string input = "") {
  platform::ChildProcessRequest request;
  request.executable = command.helper.string();
  request.arguments = command.helperArguments;
  request.arguments.insert(request.arguments.end(), words.begin(), words.end());
  request.environment = std::move(environment);
  request.input = {platform::ChildInput::Kind::piped, std::move(input)};
  request.error.kind = platform::ChildOutput::Kind::captured;
  request.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  return platform::runChildProcess(request);
}

int passOn(const platform::ChildProcessResult& result) {
  std::cout << result.output << std::flush;
  std::cerr << result.error << std::flush;
  return result.status;
}

// The candidate the helper's status reports; none when it reports none.
std::optional<TesselCodingAgentCandidate> reportedCandidate(const CallerCommand& command) {
  // A failed run, a status that does not decode and a status without a candidate all come out as
  // none, so callers have one case to handle.
  platform::ChildProcessResult result = runHelper(command, {"status", command.profile});
  if (result.status != 0) return std::nullopt;
  std::optional<coding_agents::TesselCodingAgentStatus> status =
      coding_agents::decodeStatus(base::parseJson(result.output));
  return status ? status->candidate : std::nullopt;
}

// Whether the first line the adapter wrote answers the initialize request.
bool answersInitialize(const std::string& line) {
  // Text that is not JSON, or members of the wrong type, make the lookups throw, which counts as
  // no answer. An error reply with id 1 fails as well, for want of "result".
  try {
    base::Json answer = base::parseJson(line);
    return answer.value("id", 0) == 1 && answer.contains("result") &&
           answer["result"].value("protocolVersion", 0) == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// The first line `file` holds once it holds a whole one.
std::optional<std::string> firstLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  // getline sets eof when the text ends before a newline, so a half-written line is not taken for
  // an answer. A file that does not exist yet also yields none.
  if (std::getline(in, line) && !in.eof()) return line;
  return std::nullopt;
}

// Runs the candidate with the initialize request on a pipe that stays open until the adapter
// has answered (or kTrialTimeout has passed), as the Core's session would; its answer goes to
// `answerFile`.
platform::ChildProcessResult runTrial(const CallerCommand& command, const Environment& digests,
                                      const fs::path& answerFile) {
  int ends[2];
  // Close-on-exec keeps the write end out of the helper; with a copy of its own there, closing
  // ours would not bring end of input. The dup2 onto standard input clears the flag for that one
  // descriptor.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  platform::FileDescriptor readEnd(ends[0]);
  platform::FileDescriptor writeEnd(ends[1]);
  platform::FileDescriptor ownInput(::dup(STDIN_FILENO));
  ::dup2(readEnd.get(), STDIN_FILENO);
  readEnd.reset();
  // The request is far smaller than a pipe's buffer, so it can be written before anyone reads.
  if (::write(writeEnd.get(), kInitialize.data(), kInitialize.size()) < 0) {
    throw std::system_error(errno, std::generic_category(), "write");
  }
  // runChildProcess blocks this thread until the helper ends, so a second thread watches the
  // answer file every 20 ms and closes the write end.
  std::jthread closer([&](std::stop_token done) {
    auto end = std::chrono::steady_clock::now() + kTrialTimeout;
    while (!done.stop_requested() && !firstLine(answerFile) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    writeEnd.reset();
  });
  platform::ChildProcessRequest request;
  request.executable = command.helper.string();
  request.arguments = command.helperArguments;
  request.arguments.insert(request.arguments.end(), {"run", command.profile});
  request.environment = digests;
  // Goes to a file because the closer must see the answer while the adapter is still running;
  // captured output comes only with the result.
  request.output = {platform::ChildOutput::Kind::file, answerFile};
  request.error.kind = platform::ChildOutput::Kind::captured;
  platform::ChildProcessResult result = platform::runChildProcess(request);
  // If the helper ended without answering, this spares the rest of the 60 seconds. The join must
  // come before the return, because the thread uses locals by reference.
  closer.request_stop();
  closer.join();
  if (ownInput) ::dup2(ownInput.get(), STDIN_FILENO);
  return result;
}

int trial(const CallerCommand& command, const TesselCodingAgentCandidate& candidate) {
  // The digests from status go along in the environment, so that the run names the very candidate
  // that was reported.
  Environment digests{{std::string(coding_agent_helper::kCandidateLockVariable), candidate.lockSHA256},
                      {std::string(coding_agent_helper::kCandidateEntryVariable), candidate.entrySHA256},
                      {std::string(coding_agent_helper::kCandidatePayloadVariable), candidate.payloadSHA256}};
  fs::path answerFile = command.runtimeHome.parent_path() /
                        (".coding-agent-caller-" + std::to_string(::getpid()) + ".out");
  // A file left under the same process id would be read as the answer and close the pipe too
  // early.
  fs::remove(answerFile);
  platform::ChildProcessResult result = runTrial(command, digests, answerFile);
  std::optional<std::string> answer = firstLine(answerFile);
  fs::remove(answerFile);
  bool initialized = answer && answersInitialize(*answer);
  // Diagnostics go to standard error, so standard output carries just the JSON line.
  if (!initialized) std::cerr << result.error << answer.value_or("") << std::flush;
  std::cout << base::Json{{"initialized", initialized}}.dump() << std::endl;
  return initialized ? 0 : 1;
}

int reject(const CallerCommand& command, const TesselCodingAgentCandidate& candidate) {
  // Rejecting is a prepare run with the lock and entry digests in the reject variables; the
  // payload digest is not sent.
  Environment digests{{std::string(coding_agent_helper::kRejectLockVariable), candidate.lockSHA256},
                      {std::string(coding_agent_helper::kRejectEntryVariable), candidate.entrySHA256}};
  return passOn(runHelper(command, {"prepare", command.profile}, digests));
}

}  // namespace

CallerCommand parseCallerCommand(const std::vector<std::string>& arguments) {
  CallerCommand command;
  std::size_t next = 0;
  // Steps over an option and its value together: with next at 0 it moves to 2 and returns word 1.
  // The value is not inspected, so "--helper-arg --x" passes "--x" on.
  auto value = [&]() -> const std::string& {
    if (next + 1 >= arguments.size()) throw std::invalid_argument(std::string(kUsage));
    next += 2;
    return arguments[next - 1];
  };
  while (next < arguments.size() && arguments[next].starts_with("--")) {
    const std::string& option = arguments[next];
    if (option == "--helper") command.helper = value();
    else if (option == "--helper-arg") command.helperArguments.push_back(value());
    else if (option == "--runtime-home") command.runtimeHome = value();
    else throw std::invalid_argument(std::string(kUsage));
  }
  static const std::vector<std::string> kVerbs = {"status", "prepare", "update", "trial", "record", "reject"};
  // The count is tested first, so arguments[next] is read only when two words remain.
  if (arguments.size() - next != 2 || command.helper.empty() || command.runtimeHome.empty() ||
      std::find(kVerbs.begin(), kVerbs.end(), arguments[next]) == kVerbs.end()) {
    throw std::invalid_argument(std::string(kUsage));
  }
  command.verb = arguments[next];
  command.profile = arguments[next + 1];
  return command;
}

int runCaller(const CallerCommand& command) {
  if (command.verb == "status" || command.verb == "prepare") {
    return passOn(runHelper(command, {command.verb, command.profile}));
  }
  if (command.verb == "update") return passOn(runHelper(command, {"prepare", command.profile, "--update"}));
  // The remaining verbs need a candidate, and it is asked for afresh on each call.
  std::optional<TesselCodingAgentCandidate> candidate = reportedCandidate(command);
  if (!candidate) {
    std::cerr << "coding-agent-caller: the helper reports no candidate\n";
    return 1;
  }
  if (command.verb == "trial") return trial(command, *candidate);
  if (command.verb == "reject") return reject(command, *candidate);
  // Only "record" is left at this point, as parseCallerCommand admits no verb beyond the six.
  std::cout << writeVerificationRecord(command.runtimeHome, command.profile, *candidate).string() << std::endl;
  return 0;
}

}  // namespace tessel::standins::coding_agent_caller
