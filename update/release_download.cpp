/*
 * Fetches the release manifest and the disk image from the server of the running build's
 * deployment. Both operations build a request with the same limits, open a client for that one
 * call, check the answer's head and then take the body piece by piece. The check collects the body
 * in memory and parses it once the stream has ended; the download feeds it to a file object that
 * writes, hashes and finally verifies it.
 */
#include "update/release_download.h"

#include <limits>
#include <string>

#include "base/url.h"
#include "config/private_files.h"
#include "net/mcp_no_redirect_delegate.h"
#include "update/release_image_file.h"
#include "update/release_manifest.h"
#include "update/update_error.h"

namespace tessel::update {
namespace {

using Kind = TesselUpdateError::Kind;

constexpr std::string_view kManifestName = "release-artifact.json";

// The request of one release call: GET, the configuration's three limits, no body bound of the
// HTTP library's (each operation holds its own).
net::HttpRequest releaseRequest(const TesselReleaseDownloadConfiguration& configuration, std::string url) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = configuration.transferTimeout;
  request.headerTimeout = configuration.headerTimeout;
  request.idleTimeout = configuration.idleTimeout;
  // Lifting the library's bound is acceptable only because both body handlers count for
  // themselves: check stops at kMaxManifestBytes, download at the artifact's size.
  request.maxBodyBytes = std::numeric_limits<std::uint64_t>::max();
  return request;
}

// A client for one call: HTTPS only, every redirect refused, released when the call ends.
net::URLSessionMCPHTTPClient releaseClient(const TesselReleaseDownloadConfiguration& configuration) {
  // Works on a copy, so HTTPS is forced whatever the caller's session options say and the
  // configuration stays unchanged.
  net::URLSessionOptions options = configuration.session;
  options.httpsOnly = true;
  return net::URLSessionMCPHTTPClient(std::move(options), TesselRejectRedirects{});
}

std::string releaseURL(const config::TesselDeploymentMetadata& metadata, std::string_view name) {
  return base::composeUrl(metadata.serverOrigin.text, name, {}, std::nullopt).text;
}

// Refuses, with `kind`, an answer other than 200 for `url` or one whose declared length fails
// `lengthFits`.
template <typename LengthTest>
void requireAnswer(const net::HttpResponseHead& head, const std::string& url, Kind kind, LengthTest lengthFits) {
  // The URL is compared along with the status, so an answer reported for any other address is
  // refused even when it is a 200.
  if (head.status != 200 || head.url != url) throw TesselUpdateError(kind);
  // An answer without a declared length passes; the body handlers then find out the real length.
  if (auto length = head.contentLength(); length && !lengthFits(*length)) throw TesselUpdateError(kind);
}

}  // namespace

std::optional<TesselReleaseArtifact> TesselReleaseDownload::check(std::stop_token stop) const {
  net::HttpRequest request = releaseRequest(configuration, releaseURL(metadata, kManifestName));
  request.headers = {{"Accept", "application/json"}};
  std::string held;
  net::HttpStreamHandler handler{
      .head =
          [&](const net::HttpResponseHead& head) {
            requireAnswer(head, request.url, Kind::invalidManifest,
                          [](std::uint64_t length) { return length <= kMaxManifestBytes; });
          },
      .body =
          [&](std::string_view piece) {
            // The declared length may be absent, so the bytes are counted too. The held text never
            // exceeds the limit, so the subtraction cannot wrap: with 4000 bytes held, a piece of
            // 96 fits and one of 97 is refused.
            if (piece.size() > kMaxManifestBytes - held.size()) throw TesselUpdateError(Kind::invalidManifest);
            held.append(piece);
          },
  };
  releaseClient(configuration).stream(request, handler, stop);
  TesselReleaseManifest manifest = TesselReleaseManifest::parse(held, metadata);
  // A rollback entry is validated during parsing but has no influence on the result.
  if (!manifest.current.isNewer(metadata)) return std::nullopt;
  return manifest.current;
}

std::filesystem::path TesselReleaseDownload::download(const TesselReleaseArtifact& artifact,
                                                      const std::filesystem::path& directory,
                                                      const TesselDownloadProgress& progress,
                                                      std::stop_token stop) const {
  // The artifact's fields are public and may have been filled in without parse. The round trip
  // through JSON applies every rule again before the file name becomes part of a path and a URL; a
  // name containing a slash cannot pass.
  TesselReleaseArtifact checked = TesselReleaseArtifact::parse(artifact.json(), metadata.environment);
  config::TesselPrivateFiles::checkPrivateDirectory(directory);
  std::filesystem::path destination = directory / checked.filename;
  // Created before the request, so an unusable destination fails before anything is fetched. If a
  // later step throws, leaving this scope removes the partial file.
  ReleaseImageFile image(destination, checked, progress, stop);
  net::HttpRequest request = releaseRequest(configuration, releaseURL(metadata, checked.filename));
  net::HttpStreamHandler handler{
      .head =
          [&](const net::HttpResponseHead& head) {
            // Unlike the manifest's upper bound, a declared image length must match exactly, so a
            // wrong image is refused before its body is taken.
            requireAnswer(head, request.url, Kind::downloadFailed, [&](std::uint64_t length) {
              return length == static_cast<std::uint64_t>(checked.size);
            });
          },
      .body = [&](std::string_view piece) { image.append(piece); },
  };
  releaseClient(configuration).stream(request, handler, stop);
  // Must run before the return: without it the destructor would delete the file whose path is
  // handed out.
  image.finish();
  return destination;
}

}  // namespace tessel::update
