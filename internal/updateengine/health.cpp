/*
 * Polls health URLs until one of them steadily reports the wanted version, or the budget runs out.
 * WaitForVersion runs the rounds and counts good answers for each URL, and readHealth makes one
 * request and decodes its body. Failures of a request or of decoding arrive as exceptions; the
 * loop notes them as the last error and goes on, unless the context itself has ended.
 */
#include "internal/updateengine/health.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/faulthooks/fault_hooks.h"
#include "internal/updateengine/message_format.h"
#include "internal/updateengine/messages.h"
#include "internal/updateengine/version.h"
#include "net/local_url_session_http_client.h"

namespace tessel::updateengine {
namespace {

using std::chrono::milliseconds;

// kHealthRequestTimeout, shortened to what is left of the context's deadline.
milliseconds requestTimeout(const context::Context& ctx) {
  milliseconds timeout = kHealthRequestTimeout;
  if (auto deadline = ctx.deadline()) {
    // Rounding up and the lower bound keep the timeout at 1 ms or more, even when the deadline has
    // passed. With 0.4 ms left it is 1 ms, with 5 s left it stays at 2 s.
    auto left = std::chrono::ceil<milliseconds>(*deadline - ctx.clock().now());
    timeout = std::clamp(left, milliseconds(1), timeout);
  }
  return timeout;
}

// The text without nlohmann's "[json.exception....] " prefix.
std::string parserWords(const std::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) text.erase(0, text.find("] ") + 2);
  return text;
}

// The first JSON value of `body`; what follows it is never looked at.
base::Json firstValue(const std::string& body) {
  std::istringstream stream(body);
  base::Json value;
  stream >> value;
  return value;
}

HealthResponse decodeHealth(const std::string& body) {
  base::Json value = firstValue(body);
  HealthResponse health;
  // A null body or a missing member leaves ok false or the version empty, which the caller then
  // treats as a wrong answer rather than a parse failure.
  if (value.is_null()) return health;
  if (!value.is_object()) throw base::Error("health answer is not a JSON object");
  if (value.contains("ok") && !value["ok"].is_null()) {
    if (!value["ok"].is_boolean()) throw base::Error("health member \"ok\" is not a boolean");
    health.ok = value["ok"].get<bool>();
  }
  if (value.contains("version") && !value["version"].is_null()) {
    if (!value["version"].is_string()) throw base::Error("health member \"version\" is not a string");
    health.version = value["version"].get<std::string>();
  }
  return health;
}

// The error of an answer that is not the wanted version or not ok.
base::Error wrongAnswer(const std::string& url, const HealthResponse& health, const std::string& wanted) {
  // The flag's own placeholder is replaced first, then fillIn puts the texts into the rest.
  std::string format = kHealthReportsVersion;
  format.replace(format.find("%t"), 2, health.ok ? "true" : "false");
  return base::Error(fillIn(format, {url, health.version, wanted}));
}

}  // namespace

HealthResponse readHealth(const context::Context& ctx, net::HttpClient& client, const std::string& url) {
  net::HttpRequest request;
  request.url = url;
  request.timeout = requestTimeout(ctx);
  request.maxBodyBytes = kHealthBodyLimit;
  request.truncateBody = true;
  net::HttpResponse response = client.data(request, ctx.stopToken());
  if (response.status != 200) {
    throw base::Error(fillIn(kHealthHTTPStatus, {url, std::to_string(response.status)}));
  }
  // Wrong member types arrive as base::Error and malformed JSON as the parser's exception; both
  // leave with the URL in front.
  try {
    return decodeHealth(response.body);
  } catch (const base::Error& error) {
    throw wrapIn(kParseHealth, {url}, error);
  } catch (const base::Json::exception& error) {
    throw wrapIn(kParseHealth, {url}, base::Error(parserWords(error)));
  }
}

void WaitForVersion(const context::Context& ctx, const std::vector<std::string>& urls, const std::string& wanted,
                    std::chrono::nanoseconds budget) {
  const base::SteadyTime deadline = ctx.clock().now() + faulthooks::scaled(budget);
  const std::string target = NormalizeVersion(wanted);
  net::LocalURLSessionHTTPClient client;
  // Counted per URL, so answers from different URLs never add up. If A and B both answer well in
  // round one, the wait goes on until one of them does so again in the next round.
  std::vector<int> goodInARow(urls.size(), 0);
  std::optional<base::Error> lastError;
  // The deadline is tested only between rounds, so a round that has begun asks its remaining URLs
  // even when the budget runs out meanwhile. A budget of zero asks none.
  while (ctx.clock().now() < deadline) {
    for (std::size_t i = 0; i < urls.size(); ++i) {
      const std::string url = base::trimBlanksAndLineBreaks(urls[i]);
      if (url.empty()) continue;
      try {
        HealthResponse health = readHealth(ctx, client, url);
        if (!health.ok || NormalizeVersion(health.version) != target) {
          goodInARow[i] = 0;
          lastError = wrongAnswer(url, health, target);
        } else if (++goodInARow[i] >= kHealthGoodAnswersNeeded) {
          return;
        }
      } catch (const std::exception& error) {
        // A request that timed out by itself only resets the count, but an ended context stops the
        // whole wait with its own error.
        if (auto ended = ctx.error()) throw *ended;
        goodInARow[i] = 0;
        lastError = base::Error(error.what(), base::kindOf(error));
      }
    }
    ctx.sleepFor(kHealthPollInterval);
  }
  // A good answer does not clear lastError, so this may be from an earlier round than the last
  // one.
  if (lastError) throw *lastError;
  throw base::Error(kNoHealthyEndpoint);
}

}  // namespace tessel::updateengine
