/*
 * Asks the Core executable for its state by running it with a status command and decoding the JSON
 * it prints. `CoreCommandLine` builds the arguments, runs the process under a time bound and reads
 * the output only when the exit status is 0. The decoders return none for text that does not have
 * the expected shape. Callers get a plain answer instead of a reason: a failed run or decoding
 * becomes false for the connection and `broken()` for the component.
 */
#include "services/core_command_probes.h"

#include <ostream>

#include "base/json.h"

namespace tessel::services {

namespace {

// Reads the whole text as one JSON object; none for anything else.
std::optional<base::Json> wholeObject(std::string_view text) {
  try {
    base::Json value = base::parseJson(text);
    // Valid JSON of another kind, such as an array or a number, falls through to the same none as
    // a parse error.
    if (value.is_object()) return value;
  } catch (const base::JsonError&) {
  }
  return std::nullopt;
}

// An optional string member: absent and null are none; another type fails the decoding.
bool readOptionalString(const base::Json& object, const char* key,
                        std::optional<std::string>& target) {
  auto member = object.find(key);
  // `target` is left untouched here, so it must already hold none, as it does in
  // `CloudflaredComponentStatus::decode`.
  if (member == object.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  target = member->get<std::string>();
  return true;
}

}  // namespace

std::optional<DesktopServiceStatusPayload> DesktopServiceStatusPayload::decode(
    std::string_view text) {
  std::optional<base::Json> object = wholeObject(text);
  if (!object) return std::nullopt;
  std::optional<bool> connected = base::boolMember(*object, "orrin_connected");
  // Tests whether there is a value, not which: a false flag still decodes, into a payload that
  // says not connected.
  if (!connected) return std::nullopt;
  return DesktopServiceStatusPayload{*connected};
}

// Stands in for any answer that could not be had, with both flags false, so a failed probe never
// reads as installed or ready.
CloudflaredComponentStatus CloudflaredComponentStatus::broken() {
  return CloudflaredComponentStatus{"broken", false, false, std::nullopt, std::nullopt};
}

std::optional<CloudflaredComponentStatus> CloudflaredComponentStatus::decode(
    std::string_view text) {
  std::optional<base::Json> object = wholeObject(text);
  if (!object) return std::nullopt;
  std::optional<std::string> state = base::stringMember(*object, "state");
  std::optional<bool> installed = base::boolMember(*object, "installed");
  std::optional<bool> ready = base::boolMember(*object, "ready");
  // The three members are required, while version and detail may be absent or null. A version of 3
  // is still an error and discards the whole status, not just that member.
  if (!state || !installed || !ready) return std::nullopt;
  CloudflaredComponentStatus status{*state, *installed, *ready, std::nullopt, std::nullopt};
  if (!readOptionalString(*object, "version", status.version) ||
      !readOptionalString(*object, "detail", status.detail)) {
    return std::nullopt;
  }
  return status;
}

std::vector<std::string> serviceStatusArguments(const std::filesystem::path& runtimeRoot) {
  return {"service", "status", "--runtime-root", runtimeRoot.string()};
}

std::vector<std::string> cloudflaredComponentStatusArguments(
    const std::filesystem::path& runtimeRoot) {
  return {"component", "status", "cloudflared", "--runtime-root", runtimeRoot.string(), "--json"};
}

void PrintTo(const CloudflaredComponentStatus& status, std::ostream* out) {
  *out << "{state=" << status.state << ", installed=" << status.installed
       << ", ready=" << status.ready << ", version=" << status.version.value_or("<none>")
       << ", detail=" << status.detail.value_or("<none>") << "}";
}

CoreCommandLine::CoreCommandLine(const config::AppPaths& paths, const ServicePlatform& platform)
    : paths_(paths), platform_(platform) {}

platform::ProcessExecution CoreCommandLine::run(const std::vector<std::string>& arguments,
                                                std::chrono::milliseconds bound) const {
  // Converts to fractional seconds without truncation: 1500 ms is passed as 1.5. Exceptions from
  // the runner are left to the callers, which catch them.
  const std::chrono::duration<double> seconds = bound;
  // The runtime folder variables keep a test identity's Core away from the production state.
  return platform_.processRunner->run(paths_.coreExecutable().string(), arguments,
                                      paths_.runtimeDirectoryEnvironment(), seconds.count());
}

bool CoreCommandLine::fetchOrrinConnected(std::chrono::milliseconds bound) const {
  // A caller whose time is used up gets false at once, and no process is started.
  if (bound <= std::chrono::milliseconds(0)) return false;
  platform::ProcessExecution execution;
  try {
    execution = run(serviceStatusArguments(paths_.applicationSupportDirectory()), bound);
  } catch (...) {
    return false;
  }
  if (execution.status != 0) return false;
  std::optional<DesktopServiceStatusPayload> payload =
      DesktopServiceStatusPayload::decode(execution.output);
  // False therefore covers both "not connected" and "could not be found out"; true needs a clean
  // exit and a decoded flag that is true.
  return payload && payload->orrinConnected;
}

bool CoreCommandLine::fetchOrrinConnected() const {
  return fetchOrrinConnected(platform_.coreCommandTimeout);
}

CloudflaredComponentStatus CoreCommandLine::cloudflaredComponentStatus() const {
  platform::ProcessExecution execution;
  try {
    execution = run(cloudflaredComponentStatusArguments(paths_.applicationSupportDirectory()),
                    platform_.coreCommandTimeout);
  } catch (...) {
    return CloudflaredComponentStatus::broken();
  }
  // Output of a failed command is not decoded, even if it holds a well-formed status.
  if (execution.status != 0) return CloudflaredComponentStatus::broken();
  return CloudflaredComponentStatus::decode(execution.output)
      .value_or(CloudflaredComponentStatus::broken());
}

}  // namespace tessel::services
