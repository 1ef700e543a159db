/*
 * Records each request before looking at the stop token, so a request cancelled beforehand still
 * appears in requests().
 */
#include "platform/testing/scripted_http_client.h"

#include "base/cancellation.h"

namespace tessel::platform::testing {

net::HttpResponse ScriptedHttpClient::data(const net::HttpRequest& request, std::stop_token stop) {
  {
    // The lock ends with this block, so an answer may itself call requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  if (stop.stop_requested()) throw base::CancellationError();
  return answer_(request);
}

std::vector<net::HttpRequest> ScriptedHttpClient::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace tessel::platform::testing
