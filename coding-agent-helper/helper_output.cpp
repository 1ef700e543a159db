/*
 * Gives the helper its two output forms, each one line of JSON: a status on standard output, a
 * failure on standard error. writeFailure gets its members from failureDetails, which sorts the
 * exception by type, and both writers send their bytes through writeAll.
 */
#include "coding-agent-helper/helper_output.h"

#include <unistd.h>

#include <string_view>

#include "base/json.h"
#include "coding-agent-helper/engine_failure.h"
#include "coding-agents/coding_agent_error.h"
#include "config/private_files.h"

namespace tessel::coding_agent_helper {
namespace {

// Writes all of `bytes` to `fd`; a failed write ends it silently, as nothing else could be told.
void writeAll(int fd, std::string_view bytes) {
  // A write may take only part: if 60 of 100 bytes go, the next round starts at the remaining 40.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::map<std::string, std::string> failureDetails(const std::exception_ptr& failure) {
  // `failure` must hold an exception, as rethrowing a null pointer is undefined.
  try {
    std::rethrow_exception(failure);
  } catch (const TesselCodingAgentEngineError& engine) {
    return engine.details;
  } catch (const coding_agents::TesselCodingAgentFailure& helperFailure) {
    return {{"code", std::string(coding_agents::code(helperFailure.error()))}};
  } catch (const config::TesselPrivateFileError&) {
    return {{"code", "unsafe_path"}};
  } catch (...) {
    return {{"code", "check_failed"}};
  }
}

void writeStatus(const coding_agents::TesselCodingAgentStatus& status) {
  // Serialised in full first, so a record that throws leaves nothing half written.
  std::string json = base::writeJson(coding_agents::encodeStatus(status));
  writeAll(STDOUT_FILENO, json);
  writeAll(STDOUT_FILENO, "\n");
}

void writeFailure(const std::exception_ptr& failure) {
  base::Json record{{"ok", false}};
  for (const auto& [key, value] : failureDetails(failure)) record[key] = value;
  std::string json;
  try {
    json = base::writeJson(record);
  } catch (const base::JsonError&) {
    return;
  }
  writeAll(STDERR_FILENO, json + "\n");
}

}  // namespace tessel::coding_agent_helper
