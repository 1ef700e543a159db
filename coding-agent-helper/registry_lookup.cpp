/*
 * Fetches the metadata of a package's latest release with one GET and hands it on after the
 * status, the JSON syntax and the fields have been checked, in that order. One origin serves both
 * to build the request URL and to judge the tarball's location.
 */
#include "coding-agent-helper/registry_lookup.h"

#include "coding-agent-helper/failure.h"
#include "coding-agent-helper/package_texts.h"

namespace tessel::coding_agent_helper {
namespace {

using coding_agents::TesselCodingAgentError;

// The metadata's rules, in order; the first broken one refuses the answer.
void checkMetadata(const base::Json& answer, std::string_view packageName, const RegistryOrigin& origin) {
  // Must not return: the lines after a failed check dereference the very value that was found
  // empty.
  auto refuse = [] { fail(TesselCodingAgentError::invalidPackage); };
  if (!answer.is_object()) refuse();
  // A missing name compares unequal as well, so it is refused here without a test of its own.
  if (base::stringMember(answer, "name") != packageName) refuse();
  auto version = base::stringMember(answer, "version");
  if (!version || !isPlainRelease(*version)) refuse();
  auto dist = base::objectMember(answer, "dist");
  if (!dist) refuse();
  auto tarball = base::stringMember(*dist, "tarball");
  if (!tarball || !officialURL(origin, *tarball)) refuse();
  auto integrity = base::stringMember(*dist, "integrity");
  if (!integrity || !isSha512Integrity(*integrity)) refuse();
}

}  // namespace

std::string latestURL(const RegistryOrigin& origin, std::string_view packageName) {
  return origin.text() + "/" + std::string(packageName) + "/latest";
}

RegistryLookup::RegistryLookup(RegistryOrigin origin, net::HttpClient& client, RegistryLookupLimits limits)
    : origin_(std::move(origin)), client_(client), limits_(limits) {}

base::Json RegistryLookup::latest(std::string_view packageName) const {
  net::HttpRequest request;
  request.url = latestURL(origin_, packageName);
  request.headers = {{"Accept", "application/json"}};
  request.timeout = limits_.requestTimeout;
  request.idleTimeout = limits_.idleTimeout;
  request.maxBodyBytes = limits_.maxBodyBytes;
  net::HttpResponse response;
  try {
    response = client_.data(request);
  } catch (const net::HttpError& error) {
    // Only the size bound is turned into a failure of the helper; the bare rethrow keeps other
    // transport errors unchanged.
    if (error.failure == net::HttpFailure::bodyTooLarge) fail(TesselCodingAgentError::registryFailed);
    throw;
  }
  // Tested before parsing, so an HTML error page is reported as registry_failed and not as a JSON
  // error.
  if (response.status != 200) fail(TesselCodingAgentError::registryFailed);
  base::Json answer = base::parseJson(response.body);
  checkMetadata(answer, packageName, origin_);
  return answer;
}

}  // namespace tessel::coding_agent_helper
