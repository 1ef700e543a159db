#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "internal/context/context.h"
#include "net/http_client.h"

namespace tessel::updateengine {

// The bound of one health request, connection to last byte.
inline constexpr std::chrono::seconds kHealthRequestTimeout{2};
// The pause after each round over the health URLs.
inline constexpr std::chrono::milliseconds kHealthPollInterval{500};
// The body bytes a health answer is read to; the rest is never read.
inline constexpr std::size_t kHealthBodyLimit = 4096;
// Good answers in a row one URL must give for the wait to succeed.
inline constexpr int kHealthGoodAnswersNeeded = 2;

// The body of the Core's health endpoint; other members are ignored.
struct HealthResponse {
  bool ok = false;
  std::string version;

  bool operator==(const HealthResponse&) const = default;
};

// One GET of `url` through `client`, without extra headers, bounded by kHealthRequestTimeout and
// the context's deadline and aborted by its stop. Throws: the client's error unchanged for a
// transport failure; "<url> returned HTTP <status>" for any status but 200 (redirects are never
// followed); "parse <url>: ..." when the first JSON value of the body does not end within
// kHealthBodyLimit bytes or is not an object of those members (text after it is ignored).
HealthResponse readHealth(const context::Context& ctx, net::HttpClient& client, const std::string& url);

// Polls `urls` (each trimmed, blank ones skipped) in rounds kHealthPollInterval apart until one
// URL has answered ok with `wanted` (both normalised) kHealthGoodAnswersNeeded times in a row, on
// a loopback client of its own (new connection per request, no proxy, no redirect). Once
// `budget` has passed, throws the last error met ("<url> reports version <v> (ok=<flag>),
// target is <wanted>" for a wrong answer), or "no healthy Kestrel health endpoint" when no URL
// was asked. The context ending throws its error.
void WaitForVersion(const context::Context& ctx, const std::vector<std::string>& urls, const std::string& wanted,
                    std::chrono::nanoseconds budget);

}  // namespace tessel::updateengine
