/*
 * Accepts loopback connections on one thread, stores the raw bytes read from each and then sends
 * the fixed response or parks the connection. The constructor makes the listener and a wake pipe
 * before it starts the thread, and each poll watches that pipe so the destructor can end the loop.
 * The request list and the connection count are shared with the test's thread under mutex_. The
 * free functions at the end cut a stored request into its parts, and reading a request relies on
 * them to find the body length.
 */
#include "install/tests/raw_http_capture_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/text.h"

namespace tessel::install::testing {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

[[noreturn]] void throwErrno(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

// The Content-Length a raw header names; 0 when it names none.
std::size_t contentLength(std::string_view header) {
  // headerLines returns nothing without the empty line, which the caller cut off, so it is put
  // back here.
  for (const std::string& line : headerLines(std::string(header) + std::string(kHeaderEnd))) {
    auto colon = line.find(':');
    if (colon == std::string::npos || base::asciiLowercased(line.substr(0, colon)) != "content-length") continue;
    return static_cast<std::size_t>(std::stoul(base::trimBlanks(line.substr(colon + 1))));
  }
  return 0;
}

}  // namespace

RawHTTPCaptureServer::RawHTTPCaptureServer(std::string response) : response_(std::move(response)) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_) throwErrno("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port; getsockname reads the choice back for url().
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throwErrno("bind");
  if (::listen(listener_.get(), 16) != 0) throwErrno("listen");
  socklen_t length = sizeof address;
  if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) throwErrno("getsockname");
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) throwErrno("pipe2");
  wakeRead_.reset(wake[0]);
  wakeWrite_.reset(wake[1]);
  // Started last, since serve() uses the listener and the pipe, and a throw in an earlier step
  // then leaves no running thread behind.
  thread_ = std::thread([this] { serve(); });
}

// The byte is never read out, so it ends a poll in readRequest and then the next one in serve().
// The join comes before the members the thread uses are destroyed.
RawHTTPCaptureServer::~RawHTTPCaptureServer() {
  (void)!::write(wakeWrite_.get(), "x", 1);
  thread_.join();
}

std::string RawHTTPCaptureServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHTTPCaptureServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int RawHTTPCaptureServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool RawHTTPCaptureServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so a zero timeout still succeeds when the requests
  // are already there. The lock is not held during the sleep.
  while (requests().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void RawHTTPCaptureServer::serve() {
  for (;;) {
    pollfd waits[2] = {{listener_.get(), POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before accepting, so pending connections cannot delay the end.
    if (waits[1].revents != 0) return;
    platform::FileDescriptor connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    std::string request = readRequest(connection.get());
    {
      // Stored before the response goes out, so a client that has its answer finds its request in
      // requests().
      std::lock_guard lock(mutex_);
      if (!request.empty()) requests_.push_back(request);
    }
    if (response_.empty()) {
      // Moved out of the loop's scope, whose end would otherwise close the connection.
      held_.push_back(std::move(connection));
      continue;
    }
    // send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an error instead
    // of a SIGPIPE that would end the process.
    for (std::size_t sent = 0; sent < response_.size();) {
      ssize_t written = ::send(connection.get(), response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
      if (written <= 0) break;
      sent += static_cast<std::size_t>(written);
    }
  }
}

std::string RawHTTPCaptureServer::readRequest(int connection) {
  std::string bytes;
  // npos means the length is not known yet; as the largest size it keeps the loop running until
  // the header is complete.
  std::size_t wanted = std::string::npos;
  while (bytes.size() < wanted) {
    pollfd waits[2] = {{connection, POLLIN, 0}, {wakeRead_.get(), POLLIN, 0}};
    // The 10 s limit applies to each wait for more bytes, not to the whole request.
    if (::poll(waits, 2, 10000) <= 0 || waits[1].revents != 0) break;
    char buffer[4096];
    ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
    if (auto end = bytes.find(kHeaderEnd); wanted == std::string::npos && end != std::string::npos) {
      // With "POST / HTTP/1.1" and "Content-Length: 5", end is 15 + 2 + 17 = 34, so wanted is 34 +
      // 4 + 5 = 43.
      wanted = end + kHeaderEnd.size() + contentLength(std::string_view(bytes).substr(0, end));
    }
  }
  return bytes;
}

std::vector<std::string> headerLines(const std::string& request) {
  std::vector<std::string> lines;
  std::size_t end = request.find(kHeaderEnd);
  if (end == std::string::npos) return lines;
  // start sits on the line break before the next header line. The last break found is the one at
  // end, which stops the loop; without header lines the first break is already there.
  std::size_t start = request.find("\r\n");
  while (start < end) {
    std::size_t next = request.find("\r\n", start + 2);
    lines.push_back(request.substr(start + 2, next - start - 2));
    start = next;
  }
  return lines;
}

std::string requestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

std::string bodyOf(const std::string& request) {
  std::size_t end = request.find(kHeaderEnd);
  return end == std::string::npos ? std::string() : request.substr(end + kHeaderEnd.size());
}

}  // namespace tessel::install::testing
