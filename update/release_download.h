#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>

#include "config/deployment_metadata.h"
#include "net/mcp_no_redirect_delegate.h"
#include "net/url_session_mcp_http_client.h"
#include "update/release_artifact.h"

namespace tessel::update {

// The redirect policy of the release requests: a redirect is never followed, so its 3xx answer
// completes the request and fails the status test.
using TesselRejectRedirects = net::MCPNoRedirectDelegate;

// Called with the share of the image received so far, 0 to 1; the download waits for it to
// return before it reads on.
using TesselDownloadProgress = std::function<void(double fraction)>;

// The HTTP limits of the release requests and, for tests only, how the client reaches the
// server. Nothing here is read from the environment.
struct TesselReleaseDownloadConfiguration {
  // From the start of a request until its answer's header has arrived.
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(60)};
  // The longest stretch in which no byte moves.
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};
  // The whole transfer.
  std::chrono::milliseconds transferTimeout{std::chrono::seconds(600)};
  // A CA file and connect-to entries for a test server; TLS verification stays on regardless.
  net::URLSessionOptions session;

  bool operator==(const TesselReleaseDownloadConfiguration&) const = default;
};

// The release check and the image download of the running build's deployment. Each call makes a
// client of its own (HTTPS only, no redirect followed, no proxy, cookie or cache) and releases it
// on every way out.
struct TesselReleaseDownload {
  config::TesselDeploymentMetadata metadata;
  TesselReleaseDownloadConfiguration configuration;

  // Fetches <serverOrigin>/release-artifact.json and returns its current artifact when it is newer
  // than the running build. Throws TesselUpdateError(invalidManifest) for an answer other than
  // 200, a length over 4096 bytes, or a refused manifest; the manifest parser's errors and the
  // HTTP client's errors pass unchanged; base::CancellationError once `stop` is requested.
  std::optional<TesselReleaseArtifact> check(std::stop_token stop = {}) const;

  // Streams <serverOrigin>/<filename> into `directory`/<filename> (created exclusively, 0600),
  // hashing as it writes, and returns that path once the length and the digest match and the
  // file is on disk. Progress comes at each full 64 KiB chunk and as 1.0 at the end; `stop` is
  // honoured at each chunk. Throws TesselUpdateError: invalidManifest (artifact out of rules),
  // unsafeLocation (destination not creatable), downloadFailed (answer other than 200 or
  // wrong declared length), invalidArtifact (length or digest wrong); the private-folder error
  // of `directory`, file errors and the HTTP client's errors pass unchanged. No partial file
  // remains after a failure.
  std::filesystem::path download(const TesselReleaseArtifact& artifact, const std::filesystem::path& directory,
                                 const TesselDownloadProgress& progress, std::stop_token stop = {}) const;
};

}  // namespace tessel::update
