#include "services/curl_transfer.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/cancellation.h"

namespace tessel::services {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// Keeps an easy handle in a multi handle for one scope; removing it ends an unfinished transfer.
class AttachedTransfer {
 public:
  AttachedTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw MCPHTTPError("cannot start the HTTP request");
  }
  ~AttachedTransfer() { curl_multi_remove_handle(multi_, easy_); }
  AttachedTransfer(const AttachedTransfer&) = delete;
  AttachedTransfer& operator=(const AttachedTransfer&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// The answer as libcurl hands it over.
struct Received {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

size_t receiveBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Received*>(user)->body.append(data, size * count);
  return size * count;
}

size_t receiveHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& headers = static_cast<Received*>(user)->headers;
  std::string_view line(data, size * count);
  bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (line.starts_with("HTTP/")) {
    // A status line starts a new response (after a 1xx); only the last one's fields are kept.
    headers.clear();
  } else if (continuation && !headers.empty()) {
    headers.back().second += ' ';
    headers.back().second += trimmed(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

int reportProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value) {
  // A refused option must not silently leave a proxy or a redirect policy at libcurl's default.
  if (CURLcode code = curl_easy_setopt(easy, option, value); code != CURLE_OK) {
    throw MCPHTTPError(std::string("cannot set up the HTTP request: ") + curl_easy_strerror(code));
  }
}

bool isToken(std::string_view text) {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return !text.empty() && std::ranges::all_of(text, [&](char c) {
    return c > 0x20 && c < 0x7f && kSeparators.find(c) == std::string_view::npos;
  });
}

bool isFieldValue(std::string_view text) {
  return std::ranges::none_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

HeaderList makeList(const std::vector<std::string>& lines) {
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) throw MCPHTTPError("cannot set up the HTTP request: out of memory");
    // An existing list keeps its head; only the first entry makes one.
    if (!list) list.reset(extended);
  }
  return list;
}

HeaderList requestHeaders(const MCPHTTPRequest& request) {
  std::vector<std::string> lines;
  bool expectGiven = false;
  for (const auto& [name, value] : request.headers) {
    if (!isToken(name) || !isFieldValue(value)) throw MCPHTTPError("invalid HTTP header field in the request");
    expectGiven = expectGiven || equalsIgnoringAsciiCase(name, "Expect");
    // libcurl sends "Name;" as a field with an empty value ("Name:" would remove the field).
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before a larger body.
  if (!expectGiven) lines.push_back("Expect:");
  return makeList(lines);
}

void setMethodAndBody(CURL* easy, const MCPHTTPRequest& request) {
  if (!isToken(request.method)) throw MCPHTTPError("invalid HTTP method in the request");
  if (request.method == "HEAD") {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || request.method == "POST") {
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

void setPolicy(CURL* easy, const CurlTransferSettings& settings, long timeoutMilliseconds) {
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy beats every proxy variable of the environment; "*" also bypasses any default.
  setOption(easy, CURLOPT_PROXY, "");
  setOption(easy, CURLOPT_NOPROXY, "*");
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl reads 0 as "no time-out"; a time-out already spent still ends the request.
  setOption(easy, CURLOPT_TIMEOUT_MS, std::max(1L, timeoutMilliseconds));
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

// Drives the transfer until it ends; a stop request wakes the wait at once, and the progress
// callback then aborts the transfer.
CURLcode runTransfer(CURL* easy, const std::stop_token& stop) {
  MultiHandle multi(curl_multi_init());
  if (!multi) throw MCPHTTPError("cannot start the HTTP request");
  AttachedTransfer attached(multi.get(), easy);
  std::stop_callback wake(stop, [multi = multi.get()] { curl_multi_wakeup(multi); });
  for (int running = 1;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) throw MCPHTTPError("the HTTP request failed");
    if (running == 0) break;
    if (curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
      throw MCPHTTPError("the HTTP request failed");
    }
    // Covers any stage in which libcurl calls no progress callback; leaving the scope ends it.
    if (stop.stop_requested()) throw base::CancellationError();
  }
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &remaining)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  throw MCPHTTPError("the HTTP request ended without a result");
}

MCPHTTPResponse transfer(const MCPHTTPRequest& request, const std::stop_token& stop,
                         const CurlTransferSettings& settings) {
  ensureCurlInitialised();
  char errorText[CURL_ERROR_SIZE] = {};
  Received received;
  HeaderList headers = requestHeaders(request);
  HeaderList connectTo = makeList(settings.connectTo);
  // Made last so that it goes first, while everything it points at still exists.
  EasyHandle easy(curl_easy_init());
  if (!easy) throw MCPHTTPError("cannot set up the HTTP request");

  setOption(easy.get(), CURLOPT_ERRORBUFFER, errorText);
  setOption(easy.get(), CURLOPT_URL, request.url.c_str());
  setPolicy(easy.get(), settings, static_cast<long>(request.timeout.count()));
  setMethodAndBody(easy.get(), request);
  setOption(easy.get(), CURLOPT_HTTPHEADER, headers.get());
  if (connectTo) setOption(easy.get(), CURLOPT_CONNECT_TO, connectTo.get());
  setOption(easy.get(), CURLOPT_WRITEFUNCTION, &receiveBody);
  setOption(easy.get(), CURLOPT_WRITEDATA, &received);
  setOption(easy.get(), CURLOPT_HEADERFUNCTION, &receiveHeaderLine);
  setOption(easy.get(), CURLOPT_HEADERDATA, &received);
  setOption(easy.get(), CURLOPT_NOPROGRESS, 0L);
  setOption(easy.get(), CURLOPT_XFERINFOFUNCTION, &reportProgress);
  setOption(easy.get(), CURLOPT_XFERINFODATA, &stop);

  if (CURLcode result = runTransfer(easy.get(), stop); result != CURLE_OK) {
    throw MCPHTTPError(std::string("the HTTP request failed: ") +
                       (errorText[0] != '\0' ? errorText : curl_easy_strerror(result)));
  }
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  return MCPHTTPResponse{.status = static_cast<int>(status),
                         .url = request.url,
                         .headers = std::move(received.headers),
                         .body = std::move(received.body)};
}

}  // namespace

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw MCPHTTPError("cannot initialise libcurl");
  });
}

MCPHTTPResponse performCurlTransfer(const MCPHTTPRequest& request, std::stop_token stop,
                                    const CurlTransferSettings& settings) {
  if (stop.stop_requested()) throw base::CancellationError();
  try {
    return transfer(request, stop, settings);
  } catch (const MCPHTTPError&) {
    if (stop.stop_requested()) throw base::CancellationError();
    throw;
  }
}

}  // namespace tessel::services
