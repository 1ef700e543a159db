/*
 * Finds out whether the Core has the accessibility grant by letting it run a small osascript
 * command and reading true or false from its output. probeCore takes the endpoint and key from the
 * saved configuration and wraps the HTTP client in a `send` that first checks who owns the port.
 * check then refuses a foreign endpoint, posts one JSON-RPC call in the background and passes the
 * answer to readAnswer. Doubt along the way ends as unavailable, so notGranted means that the
 * command itself printed false.
 */
#include "app/live/background_accessibility.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>

#include "base/async/background.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "config/service/core_port.h"
#include "config/service/loopback_url.h"
#include "config/service/service_configuration.h"
#include "net/local_url_session_http_client.h"

namespace tessel::app::TesselBackgroundAccessibility {
namespace {

constexpr std::string_view kRequestID = "accessibility";
// Longer than the 3000 ms the command itself is given, which leaves 2000 ms for the Core to report
// a command that timed out.
constexpr std::chrono::milliseconds kRequestTimeout{5000};
// Applied twice: as the client's limit on the body and again in readAnswer, because `send` is
// supplied by the caller.
constexpr std::uint64_t kMaxAnswerBytes = 16384;

bool managedEndpoint(const std::string& endpoint) {
  std::optional<base::Url> url = base::parseUrl(endpoint);
  if (!url) return false;
  std::string port = url->port.value_or("");
  return url->scheme == "http" && url->host == config::kLoopbackHost &&
         (port == std::to_string(config::kProductionCorePort) ||
          port == std::to_string(config::kTestCorePort)) &&
         url->path == "/mcp" && !url->userinfo && !url->query && !url->fragment;
}

net::HttpRequest probeRequest(const std::string& endpoint, const std::string& accessKey,
                              bool requestPermission) {
  base::Json arguments = {{"cmd", requestPermission ? kPromptCommand : kTrustCommand},
                          {"execution_mode", "sync"},
                          {"timeout_ms", 3000},
                          {"max_output_bytes", 1024}};
  base::Json body = {{"jsonrpc", "2.0"},
                     {"id", kRequestID},
                     {"method", "tools/call"},
                     {"params", {{"name", "exec_command"}, {"arguments", arguments}}}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Authorization", "Bearer " + accessKey},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"}};
  request.body = base::writeJson(body);
  request.timeout = kRequestTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  return request;
}

// The command's structured output when the JSON-RPC answer reports a clean run; none otherwise.
std::optional<base::Json> commandOutput(const base::Json& answer) {
  // The id must be the one that was sent, otherwise the answer belongs to another request.
  if (!answer.is_object() || base::stringMember(answer, "id") != kRequestID ||
      answer.contains("error")) {
    return std::nullopt;
  }
  std::optional<base::Json> result = base::objectMember(answer, "result");
  // A missing isError counts as no error, but a missing result does not pass.
  if (!result || base::boolMember(*result, "isError").value_or(false)) return std::nullopt;
  return base::objectMember(*result, "structuredContent");
}

TesselPermissionState readAnswer(const net::HttpResponse& response, const std::string& endpoint) {
  // A response whose URL differs from the endpoint, as after a redirect, did not come from the
  // address that was checked.
  if (response.status != 200 || response.url != endpoint ||
      response.body.size() > kMaxAnswerBytes) {
    return TesselPermissionState::unavailable;
  }
  std::optional<base::Json> output;
  try {
    // Malformed JSON leaves `output` empty, which the next check turns into unavailable.
    output = commandOutput(base::parseJson(response.body));
  } catch (const base::JsonError&) {
  }
  // command_ok and exit_code must be present with the right value, while timed_out may be absent.
  if (!output || base::boolMember(*output, "command_ok") != true ||
      base::int64Member(*output, "exit_code") != 0 ||
      base::boolMember(*output, "timed_out").value_or(false)) {
    return TesselPermissionState::unavailable;
  }
  std::optional<std::string> stdoutText = base::stringMember(*output, "stdout");
  // osascript ends its output with a line break, so "true\n" has to become "true" before the
  // comparison.
  std::string trust = stdoutText ? base::trimBlanksAndLineBreaks(*stdoutText) : "";
  if (trust == "true") return TesselPermissionState::granted;
  if (trust == "false") return TesselPermissionState::notGranted;
  return TesselPermissionState::unavailable;
}

}  // namespace

base::Task<TesselPermissionState> check(std::string endpoint, std::string accessKey,
                                        bool requestPermission, Send send) {
  // Refused before the request is built, so the key is put only into requests for a managed
  // endpoint.
  if (!managedEndpoint(endpoint) || accessKey.empty()) co_return TesselPermissionState::unavailable;
  // The job owns its request and `send`, and turns an exception from the exchange into none, so a
  // failed exchange becomes unavailable below.
  auto exchange = [request = probeRequest(endpoint, accessKey, requestPermission),
                   send = std::move(send)]() -> std::optional<net::HttpResponse> {
    try {
      return send(request);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  std::optional<net::HttpResponse> response = co_await base::background(std::move(exchange));
  if (!response) co_return TesselPermissionState::unavailable;
  co_return readAnswer(*response, endpoint);
}

base::Task<TesselPermissionState> probeCore(std::shared_ptr<services::ServiceController> service,
                                            bool requestPermission) {
  std::optional<config::ServiceConfiguration> configuration =
      config::ServiceConfiguration::load(service->paths.configurationFile());
  if (!configuration || configuration->host != config::kLoopbackHost)
    co_return TesselPermissionState::unavailable;
  std::optional<std::string> endpoint =
      config::loopbackURL(configuration->healthHost(), configuration->port, "/mcp");
  if (!endpoint) co_return TesselPermissionState::unavailable;
  // The ownership check runs in the same job, right before the request: if it throws, the key is
  // not sent and check answers unavailable.
  Send send = [service, configuration = *configuration](const net::HttpRequest& request) {
    service->validateCoreListenerOwnership(configuration);
    return net::LocalURLSessionHTTPClient().data(request);
  };
  TesselPermissionState state = co_await check(*endpoint, configuration->authToken,
                                               requestPermission, std::move(send));
  co_return state;
}

}  // namespace tessel::app::TesselBackgroundAccessibility
