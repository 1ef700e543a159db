#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "coding-agent-helper/registry_origin.h"
#include "net/http_client.h"

namespace tessel::coding_agent_helper {

// The bounds of one metadata request.
struct RegistryLookupLimits {
  // The whole request.
  std::chrono::milliseconds requestTimeout{60'000};
  // The longest wait for more data.
  std::chrono::milliseconds idleTimeout{30'000};
  // The most body bytes; one more fails with registry_failed.
  std::uint64_t maxBodyBytes = 1'048'576;

  bool operator==(const RegistryLookupLimits&) const = default;
};

// The metadata URL of the "latest" dist-tag of `packageName`: origin "/" name "/latest", the
// "@" and "/" of a scoped name kept as they are.
std::string latestURL(const RegistryOrigin& origin, std::string_view packageName);

// Asks the registry which release of a package is the latest.
class RegistryLookup {
 public:
  // `client` must outlive the lookup; it follows no redirect and uses no proxy or cookie.
  RegistryLookup(RegistryOrigin origin, net::HttpClient& client, RegistryLookupLimits limits = {});

  // The registry's metadata object for `packageName`'s "latest", passed on whole once "name"
  // equals the package, "version" is a plain release, and "dist" holds a "tarball" passing
  // officialURL and a sha512 "integrity". One GET with only "Accept: application/json".
  // Throws TesselCodingAgentFailure: registry_failed for a status other than 200 (a redirect
  // included: its target is never asked) or a body over the bound; invalid_package for an
  // answer that breaks a rule. A transport failure passes through as net::HttpError and a body
  // that is not JSON as base::JsonError.
  base::Json latest(std::string_view packageName) const;

  const RegistryOrigin& origin() const { return origin_; }

 private:
  RegistryOrigin origin_;
  net::HttpClient& client_;
  RegistryLookupLimits limits_;
};

}  // namespace tessel::coding_agent_helper
