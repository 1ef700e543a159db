/*
 * Runs every request as a libcurl transfer on one session that lives as long as the client. The
 * three request methods differ in the BodySink they build: it keeps the body, writes it to a
 * descriptor or hands it to a callback. performCurlTransfer() then does the work with that sink
 * and the session's settings, which are filled in once at construction. Concurrent requests meet
 * in the share handle, where libcurl calls back into the session to lock what it touches.
 */
#include "net/url_session_mcp_http_client.h"

#include <array>
#include <mutex>
#include <utility>

#include "net/curl_transfer.h"

namespace tessel::net {

// The owner-kept session: one libcurl share handle for DNS answers and TLS sessions, guarded by a
// mutex per kind of shared data so that requests may run on several threads at once.
struct URLSessionMCPHTTPClient::Session {
  explicit Session(URLSessionOptions givenOptions) : options(std::move(givenOptions)) {
    ensureCurlInitialised();
    share = curl_share_init();
    if (share == nullptr) throw HttpError("cannot create the HTTP session");
    // The lock callbacks and their pointer are set before any data is shared, and the chain stops
    // at the first option that fails. The pointer is this, so a Session must stay at one address
    // for its whole life.
    bool ready = curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lock) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlock) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
                 curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
    if (!ready) {
      // A constructor that throws never reaches the destructor, so the handle is freed here.
      curl_share_cleanup(share);
      throw HttpError("cannot create the HTTP session");
    }
    settings.share = share;
    if (options.caFile) settings.caFile = options.caFile->string();
    settings.connectTo = options.connectTo;
    settings.httpsOnly = options.httpsOnly;
  }
  // Transfers must have ended by now, as libcurl does not free a share that is still in use.
  ~Session() { curl_share_cleanup(share); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    // The access kind is ignored, so a shared read also takes the mutex exclusively.
    static_cast<Session*>(user)->mutexes.at(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Session*>(user)->mutexes.at(data).unlock();
  }

  URLSessionOptions options;
  CurlTransferSettings settings;
  CURLSH* share = nullptr;
  // Indexed directly by the curl_lock_data value, with CURL_LOCK_DATA_LAST as the size.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;
};

URLSessionMCPHTTPClient::URLSessionMCPHTTPClient(URLSessionOptions options, MCPNoRedirectDelegate delegate)
    : session_(std::make_unique<Session>(std::move(options))), delegate_(delegate) {}

URLSessionMCPHTTPClient::~URLSessionMCPHTTPClient() = default;

HttpResponse URLSessionMCPHTTPClient::data(const HttpRequest& request, std::stop_token stop) {
  BodySink kept(request.maxBodyBytes, request.truncateBody);
  return performCurlTransfer(request, kept, std::move(stop), session_->settings);
}

HttpResponse URLSessionMCPHTTPClient::download(const HttpRequest& request, int fd,
                                               const DownloadProgressCallback& progress, std::stop_token stop) {
  BodySink streamed(request.maxBodyBytes, fd, progress, request.truncateBody);
  return performCurlTransfer(request, streamed, std::move(stop), session_->settings);
}

HttpResponse URLSessionMCPHTTPClient::stream(const HttpRequest& request, const HttpStreamHandler& handler,
                                             std::stop_token stop) {
  // Without a body callback the pieces go to an empty function, so the sink has something to call.
  BodySink handed(request.maxBodyBytes, handler.body ? handler.body : [](std::string_view) {});
  return performCurlTransfer(request, handed, std::move(stop), session_->settings, handler.head);
}

const URLSessionOptions& URLSessionMCPHTTPClient::options() const { return session_->options; }

}  // namespace tessel::net
