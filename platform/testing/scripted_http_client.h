#pragma once

#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "net/http_client.h"

namespace tessel::platform::testing {

// An HTTP client whose answers a test writes: every request is kept, in order, and handed to
// `answer`, which returns the response or throws (net::HttpError for a transport failure).
// A request made once `stop` was requested throws base::CancellationError without an answer.
// Thread-safe; `answer` runs without the client's lock held.
class ScriptedHttpClient : public net::HttpClient {
 public:
  using Answer = std::function<net::HttpResponse(const net::HttpRequest&)>;

  explicit ScriptedHttpClient(Answer answer) : answer_(std::move(answer)) {}

  net::HttpResponse data(const net::HttpRequest& request, std::stop_token stop = {}) override;

  // Every request so far, oldest first.
  std::vector<net::HttpRequest> requests() const;

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  std::vector<net::HttpRequest> requests_;
};

}  // namespace tessel::platform::testing
