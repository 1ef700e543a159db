#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"

namespace tessel::install::testing {

// A bare TCP listener on 127.0.0.1 that keeps the exact bytes of each HTTP request it receives
// (request line, header lines and body as sent; an HTTP library would normalise them) and
// answers each with one fixed response. Serves one connection at a time on its own thread; the
// destructor closes every connection and joins the thread.
class RawHTTPCaptureServer {
 public:
  // Answers every request with `response` and closes the connection; an empty `response` never
  // answers and holds the connection open until the server goes away.
  explicit RawHTTPCaptureServer(std::string response);
  ~RawHTTPCaptureServer();
  RawHTTPCaptureServer(const RawHTTPCaptureServer&) = delete;
  RawHTTPCaptureServer& operator=(const RawHTTPCaptureServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "/mcp") const;

  // The bytes of every request read so far (up to the end of the body its Content-Length names).
  std::vector<std::string> requests() const;
  // The connections accepted so far, whether or not a request arrived on them.
  int connections() const;
  // Waits until `count` requests were read; false after `timeout`.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void serve();
  // Reads one request from `connection`; what arrived before the peer closed or the server stops.
  std::string readRequest(int connection);

  std::string response_;
  platform::FileDescriptor listener_;
  // Written once to wake the serving thread for its end.
  platform::FileDescriptor wakeRead_;
  platform::FileDescriptor wakeWrite_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  int connections_ = 0;
  // Connections a silent server holds until its end.
  std::vector<platform::FileDescriptor> held_;
  std::thread thread_;
};

// The header lines of a raw request, without the request line and the final empty line.
std::vector<std::string> headerLines(const std::string& request);
// The request line of a raw request.
std::string requestLine(const std::string& request);
// Everything after the empty line that ends the header.
std::string bodyOf(const std::string& request);

}  // namespace tessel::install::testing
