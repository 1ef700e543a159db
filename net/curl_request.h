#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/http_client.h"

namespace tessel::net {

// What a client decides about its transfers beyond the request itself.
struct CurlTransferSettings {
  // The session's share handle (DNS answers, TLS sessions); null shares nothing.
  CURLSH* share = nullptr;
  // Open a new connection for the transfer and close it afterwards.
  bool freshConnection = false;
  // A CA bundle trusted instead of the system's roots.
  std::optional<std::string> caFile;
  // CONNECT_TO entries "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT".
  std::vector<std::string> connectTo;
  // Refuse plain http: https URLs only.
  bool httpsOnly = false;
};

// Runs libcurl's process-wide set-up exactly once; call it before making any libcurl handle.
void ensureCurlInitialised();

// Sets one option; throws HttpError when libcurl refuses it, so that no refused option silently
// leaves a proxy or a redirect policy at libcurl's default.
template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value) {
  if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
    throw HttpError(std::string("cannot set up the HTTP request: ") + curl_easy_strerror(code));
  }
}

// A new easy handle set up for one request under the fixed policy: redirects never followed, no
// proxy whatever the environment says, no cookie engine, TLS verification on, http and https only
// (https only when the settings ask).
// Refuses a method or header field that is no valid HTTP text with HttpError. `request` must
// outlive the handle (its body is sent from where it lies).
class CurlRequest {
 public:
  CurlRequest(const HttpRequest& request, const CurlTransferSettings& settings);
  CurlRequest(const CurlRequest&) = delete;
  CurlRequest& operator=(const CurlRequest&) = delete;

  CURL* easy() const { return easy_.get(); }
  // libcurl's own words for the last failure, or the generic text of `code`.
  std::string errorText(CURLcode code) const;

 private:
  struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  using List = std::unique_ptr<curl_slist, ListDeleter>;

  static List makeList(const std::vector<std::string>& lines);
  static List headerList(const HttpRequest& request);

  List headers_;
  List connectTo_;
  // Declared last so that it goes first, while everything it points at still exists.
  std::unique_ptr<CURL, EasyDeleter> easy_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace tessel::net
