#include "net/curl_transfer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancellation.h"
#include "base/text.h"

namespace tessel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// Keeps an easy handle in a multi handle for one scope; removing it ends an unfinished transfer.
class AttachedTransfer {
 public:
  AttachedTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw HttpError("cannot start the HTTP request");
  }
  ~AttachedTransfer() { curl_multi_remove_handle(multi_, easy_); }
  AttachedTransfer(const AttachedTransfer&) = delete;
  AttachedTransfer& operator=(const AttachedTransfer&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

// What libcurl's callbacks learn during one transfer, for the loop that drives it.
struct Exchange {
  BodySink& sink;
  const std::stop_token& stop;
  const HttpRequest& request;
  const std::function<void(const HttpResponseHead&)>& head;
  Headers headers = {};
  // The status of the answer whose header is being read (a 1xx one is followed by another).
  int status = 0;
  bool headerComplete = false;
  bool bodyStarted = false;
  // The sink took all it may of a body cut at its bound; the transfer was ended on purpose.
  bool bodyCut = false;
  curl_off_t uploaded = 0;
  Clock::time_point lastActivity = Clock::now();
  // A failure a callback met; it ended the transfer.
  std::optional<HttpError> failure = std::nullopt;
  // What the caller's own function threw; it ended the transfer and reaches the caller as it is.
  std::exception_ptr callerFailure = nullptr;
};

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "HTTP/1.1 200 OK" -> 200.
int statusOf(std::string_view statusLine) {
  std::string_view rest = statusLine.substr(std::min(statusLine.find(' '), statusLine.size()));
  rest = trimmed(rest).substr(0, 3);
  return static_cast<int>(decimal(rest).value_or(0));
}

size_t receiveHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.lastActivity = Clock::now();
  std::string_view line(data, size * count);
  bool continuation = !line.empty() && (line.front() == ' ' || line.front() == '\t');
  if (line.starts_with("HTTP/")) {
    // A status line starts a new response (after a 1xx); only the last one's fields are kept.
    exchange.headers.clear();
    exchange.status = statusOf(line);
  } else if (trimmed(line).empty()) {
    exchange.headerComplete = exchange.status >= 200;
    if (exchange.headerComplete && exchange.head) {
      try {
        exchange.head({exchange.status, exchange.request.url, exchange.headers});
      } catch (...) {
        exchange.callerFailure = std::current_exception();
        // Any count other than the one given aborts the transfer before the body.
        return 0;
      }
    }
  } else if (continuation && !exchange.headers.empty()) {
    exchange.headers.back().second += ' ';
    exchange.headers.back().second += trimmed(line);
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    exchange.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trimmed(line.substr(colon + 1))));
  }
  return size * count;
}

size_t receiveBody(char* data, size_t size, size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  exchange.lastActivity = Clock::now();
  const size_t given = size * count;
  // Any count other than the one given aborts the transfer.
  const size_t abort = given == 0 ? 1 : 0;
  // libcurl hands over several pieces per step: none may be taken once a stop was requested.
  if (exchange.stop.stop_requested()) return abort;
  try {
    if (!exchange.bodyStarted) {
      exchange.bodyStarted = true;
      exchange.sink.begin(exchange.status, declaredContentLength(exchange.headers));
    }
    if (exchange.sink.append(std::string_view(data, given))) return given;
    exchange.bodyCut = true;
    return abort;
  } catch (const HttpError& error) {
    exchange.failure = error;
  } catch (...) {
    exchange.callerFailure = std::current_exception();
  }
  return abort;
}

int reportProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto& exchange = *static_cast<Exchange*>(user);
  if (uploaded != exchange.uploaded) {
    exchange.uploaded = uploaded;
    exchange.lastActivity = Clock::now();
  }
  // Non-zero aborts the transfer with CURLE_ABORTED_BY_CALLBACK.
  return exchange.stop.stop_requested() ? 1 : 0;
}

// The deadline that passes first, as of what the exchange has seen so far.
struct Expiry {
  Clock::time_point at;
  HttpFailure failure;
};

// `from` plus `bound`, held at the clock's end instead of overflowing past it.
Clock::time_point after(Clock::time_point from, std::chrono::milliseconds bound) {
  if (bound > std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - from)) {
    return Clock::time_point::max();
  }
  return from + bound;
}

Expiry nextExpiry(const HttpRequest& request, const Exchange& exchange, Clock::time_point start) {
  Expiry next{after(start, request.timeout), HttpFailure::timeout};
  auto consider = [&](Clock::time_point at, HttpFailure failure) {
    if (at < next.at) next = {at, failure};
  };
  if (request.headerTimeout && !exchange.headerComplete) {
    consider(after(start, *request.headerTimeout), HttpFailure::headerTimeout);
  }
  if (request.idleTimeout) consider(after(exchange.lastActivity, *request.idleTimeout), HttpFailure::idleTimeout);
  return next;
}

HttpError expired(const HttpRequest& request, HttpFailure failure) {
  auto ms = [](std::chrono::milliseconds bound) { return std::to_string(bound.count()) + " ms"; };
  switch (failure) {
    case HttpFailure::headerTimeout:
      return HttpError("no HTTP answer header within " + ms(*request.headerTimeout), failure);
    case HttpFailure::idleTimeout:
      return HttpError("the HTTP transfer stalled for " + ms(*request.idleTimeout), failure);
    default:
      return HttpError("the HTTP request took longer than " + ms(request.timeout), HttpFailure::timeout);
  }
}

// Drives the transfer until it ends or a deadline passes; a stop request wakes the wait at once.
CURLcode runTransfer(const HttpRequest& request, CURL* easy, const Exchange& exchange, const std::stop_token& stop) {
  MultiHandle multi(curl_multi_init());
  if (!multi) throw HttpError("cannot start the HTTP request");
  AttachedTransfer attached(multi.get(), easy);
  std::stop_callback wake(stop, [multi = multi.get()] { curl_multi_wakeup(multi); });
  Clock::time_point start = Clock::now();
  for (int running = 1;;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) throw HttpError("the HTTP request failed");
    if (running == 0) break;
    // Covers any stage in which libcurl calls no progress callback; leaving the scope ends it.
    if (stop.stop_requested()) throw base::CancellationError();
    Expiry next = nextExpiry(request, exchange, start);
    Clock::time_point now = Clock::now();
    if (now >= next.at) throw expired(request, next.failure);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(next.at - now, 1s));
    if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
      throw HttpError("the HTTP request failed");
    }
  }
  int remaining = 0;
  while (CURLMsg* message = curl_multi_info_read(multi.get(), &remaining)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy) return message->data.result;
  }
  throw HttpError("the HTTP request ended without a result");
}

HttpResponse transfer(const HttpRequest& request, BodySink& sink, const std::stop_token& stop,
                      const CurlTransferSettings& settings,
                      const std::function<void(const HttpResponseHead&)>& head) {
  CurlRequest prepared(request, settings);
  Exchange exchange{.sink = sink, .stop = stop, .request = request, .head = head};
  CURL* easy = prepared.easy();
  setOption(easy, CURLOPT_WRITEFUNCTION, &receiveBody);
  setOption(easy, CURLOPT_WRITEDATA, &exchange);
  setOption(easy, CURLOPT_HEADERFUNCTION, &receiveHeaderLine);
  setOption(easy, CURLOPT_HEADERDATA, &exchange);
  setOption(easy, CURLOPT_NOPROGRESS, 0L);
  setOption(easy, CURLOPT_XFERINFOFUNCTION, &reportProgress);
  setOption(easy, CURLOPT_XFERINFODATA, &exchange);

  CURLcode result = runTransfer(request, easy, exchange, stop);
  if (exchange.callerFailure) std::rethrow_exception(exchange.callerFailure);
  if (exchange.failure) throw *exchange.failure;
  if (result == CURLE_WRITE_ERROR && exchange.bodyCut) result = CURLE_OK;
  if (result != CURLE_OK) throw HttpError("the HTTP request failed: " + prepared.errorText(result));
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{.status = static_cast<int>(status),
                      .url = request.url,
                      .headers = std::move(exchange.headers),
                      .body = sink.takeBody()};
}

}  // namespace

HttpResponse performCurlTransfer(const HttpRequest& request, BodySink& sink, std::stop_token stop,
                                 const CurlTransferSettings& settings,
                                 const std::function<void(const HttpResponseHead&)>& head) {
  if (stop.stop_requested()) throw base::CancellationError();
  try {
    return transfer(request, sink, stop, settings, head);
  } catch (const HttpError&) {
    if (stop.stop_requested()) throw base::CancellationError();
    throw;
  }
}

}  // namespace tessel::net
