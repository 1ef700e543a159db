/*
 * Turns one request and its settings into a configured libcurl easy handle. The constructor builds
 * the header list first, so a malformed field throws before a handle exists, then applies the
 * connection policy, the method and the body. libcurl keeps pointers to the lists and the body
 * instead of copying them, so both must last as long as the transfer.
 */
#include "net/curl_request.h"

#include <algorithm>
#include <mutex>
#include <string_view>

#include "base/text.h"

namespace tessel::net {
namespace {

bool isToken(std::string_view text) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    // Bytes from 0x80 up fail whether char is signed (negative, so not above 0x20) or unsigned
    // (not below 0x7f).
    return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos;
  });
}

// A CR or LF would end the field early and let the rest of the value pass as another header line;
// a NUL would cut the C string given to libcurl.
bool isFieldValue(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

void setMethodAndBody(CURL* easy, const HttpRequest& request) {
  if (!isToken(request.method)) throw HttpError("invalid HTTP method in the request");
  if (request.method == "HEAD") {
    // Tells libcurl to expect no body after the header; a custom "HEAD" method alone would leave
    // it waiting for one.
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method == "POST") {
    // The explicit size lets a body contain NUL bytes, since libcurl would otherwise measure it
    // with strlen. An empty POST sends length 0.
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
    // POSTFIELDS switches the handle to POST, so a PUT with a body needs its method name put back.
    if (request.method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void setPolicy(CURL* easy, const CurlTransferSettings& settings) {
  // Keeps libcurl from using signals for timeouts, which is unsafe when several threads run
  // transfers.
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_PROTOCOLS_STR, settings.httpsOnly ? "https" : "http,https");
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy beats every proxy variable of the environment; "*" also bypasses any default.
  setOption(easy, CURLOPT_PROXY, "");
  setOption(easy, CURLOPT_NOPROXY, "*");
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 requires the certificate to match the host name, which the peer check alone does not cover.
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (settings.freshConnection) {
    setOption(easy, CURLOPT_FRESH_CONNECT, 1L);
    setOption(easy, CURLOPT_FORBID_REUSE, 1L);
  }
  if (settings.share != nullptr) setOption(easy, CURLOPT_SHARE, settings.share);
  if (settings.caFile) {
    setOption(easy, CURLOPT_CAINFO, settings.caFile->c_str());
    // Only the given bundle is trusted, not the system's folder of roots beside it.
    setOption(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
}

}  // namespace

void ensureCurlInitialised() {
  static std::once_flag once;
  // If the set-up throws, call_once leaves the flag unset and the next caller tries again.
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpError("cannot initialise libcurl");
  });
}

CurlRequest::CurlRequest(const HttpRequest& request, const CurlTransferSettings& settings)
    : headers_(headerList(request)), connectTo_(makeList(settings.connectTo)) {
  ensureCurlInitialised();
  easy_.reset(curl_easy_init());
  if (!easy_) throw HttpError("cannot set up the HTTP request");
  setOption(easy(), CURLOPT_ERRORBUFFER, errorBuffer_);
  setOption(easy(), CURLOPT_URL, request.url.c_str());
  setPolicy(easy(), settings);
  setMethodAndBody(easy(), request);
  setOption(easy(), CURLOPT_HTTPHEADER, headers_.get());
  if (connectTo_) setOption(easy(), CURLOPT_CONNECT_TO, connectTo_.get());
}

std::string CurlRequest::errorText(CURLcode code) const {
  // The buffer stays empty when libcurl recorded no detail, hence the fallback.
  return errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(code);
}

CurlRequest::List CurlRequest::makeList(const std::vector<std::string>& lines) {
  List list;
  for (const std::string& line : lines) {
    // On failure the old list is untouched and still owned by `list`, so the throw frees it.
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw HttpError("cannot set up the HTTP request: out of memory");
    // An existing list keeps its head; only the first entry makes one.
    if (!list) list.reset(extended);
  }
  return list;
}

CurlRequest::List CurlRequest::headerList(const HttpRequest& request) {
  std::vector<std::string> lines;
  bool expectGiven = false;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) throw HttpError("invalid HTTP header field in the request");
    expectGiven = expectGiven || base::asciiLowercased(name) == "expect";
    // libcurl sends "Name;" as a field with an empty value ("Name:" would remove the field).
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before a larger body.
  if (!expectGiven) lines.push_back("Expect:");
  return makeList(lines);
}

}  // namespace tessel::net
