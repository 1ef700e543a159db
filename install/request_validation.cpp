#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/url.h"
#include "config/l10n.h"
#include "config/validation_error.h"
#include "install/installer_records.h"
#include "install/installer_runner.h"
#include "install/messages.h"

namespace tessel::install {
namespace {

[[noreturn]] void refuse(std::string_view message) {
  throw config::ValidationError(config::L10n::text(message));
}

// Whether `piece` reads as a decimal integer from 0 to 255: an optional sign and one or more
// digits, leading zeros allowed, as an integer reader of the text would take it.
bool isByteValue(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return false;
  int value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return false;
    // Stop before the value can grow without bound; anything past 255 is out.
    if (value <= 255) value = value * 10 + (c - '0');
  }
  return negative ? value == 0 : value <= 255;
}

// The installer's IP address test of a lower-cased host: four "."-separated pieces that each
// read as 0-255 make an IPv4 address ("256.1.1.1" is a domain); any ":" makes an IPv6 one.
bool isIPAddress(std::string_view host) {
  int pieces = 0;
  bool allBytes = true;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    std::string_view piece =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    ++pieces;
    allBytes = allBytes && isByteValue(piece);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces == 4 && allBytes) return true;
  return host.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> InstallRequest::validatedServerURL() const {
  if (mode != config::TunnelMode::named) return std::nullopt;
  std::string trimmed = base::trimBlanksAndLineBreaks(serverURL);
  if (trimmed.empty()) refuse(kEnterFixedHTTPSPublicAddress);
  std::optional<base::Url> url = base::parseUrl(trimmed);
  if (!url) refuse(kInvalidPublicAddressFormat);
  if (!url->scheme || base::asciiLowercased(*url->scheme) != "https") {
    refuse(kPublicAddressMustUseHTTPS);
  }
  if (url->host.empty()) refuse(kPublicAddressMissingDomain);
  std::string host = base::asciiLowercased(url->host);
  if (host == "localhost" || host.find('.') == std::string::npos || isIPAddress(host)) {
    refuse(kPublicAddressMustUseDomain);
  }
  // Present counts, empty or not: "https://a.example?" carries a query.
  if (url->userinfo || url->port || url->query || url->fragment) refuse(kPublicAddressOriginOnly);
  if (!url->path.empty() && url->path != "/") refuse(kPublicAddressHasPath);

  url->path.clear();
  url->query.reset();
  url->fragment.reset();
  std::optional<std::string> normalized = url->rendered();
  if (!normalized) refuse(kUnableToNormalizePublicAddress);
  if (normalized->ends_with('/')) normalized->pop_back();
  return normalized;
}

std::optional<std::string> InstallRequest::validatedTunnelToken() const {
  if (mode != config::TunnelMode::named) return std::nullopt;
  std::string trimmed = base::trimBlanksAndLineBreaks(tunnelToken);
  if (trimmed.empty()) return std::nullopt;
  if (base::holdsControlOrLineBreak(trimmed)) refuse(kTunnelTokenMustBeSingleLine);
  return trimmed;
}

std::optional<std::string> InstallerRunner::validatedTesselServerAPIBaseURL(
    const std::optional<std::string>& text) const {
  if (!isManaged()) return std::nullopt;
  // Taken as given: no trimming. A port is allowed, unlike in the public address.
  std::optional<base::Url> url = text ? base::parseUrl(*text) : std::nullopt;
  if (!url || !url->scheme || base::asciiLowercased(*url->scheme) != "https" ||
      url->host.empty() || url->userinfo || (!url->path.empty() && url->path != "/") ||
      url->query || url->fragment) {
    refuse(kServerAPIAddressMustBeHTTPSOrigin);
  }
  url->path.clear();
  std::optional<std::string> normalized = url->rendered();
  if (!normalized || normalized->empty()) refuse(kCannotNormalizeServerAPIAddress);
  if (normalized->ends_with('/')) normalized->pop_back();
  return normalized;
}

std::optional<std::string> InstallerRunner::validatedTesselPublicMCPEndpoint(
    const std::optional<std::string>& text) const {
  if (!isManaged()) return std::nullopt;
  // The endpoint goes into a KEY=VALUE file; a line break or NUL is refused here, before any
  // service is stopped, rather than by the writer halfway through the installation.
  if (!text || text->empty() || base::trimBlanksAndLineBreaks(*text) != *text ||
      base::holdsControlOrLineBreak(*text)) {
    refuse(kPublicMCPEndpointMissingOrInvalid);
  }
  return text;
}

}  // namespace tessel::install
