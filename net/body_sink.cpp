/*
 * Holds an answer's body to a byte bound: begin() checks the announced length, append() the bytes
 * that really arrive. begin() must run first for each answer, because it resets the count and
 * stores the status that append() uses to choose between memory and descriptor. A consumer, when
 * set, takes precedence over both.
 */
#include "net/body_sink.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace tessel::net {
namespace {

HttpError tooLarge(std::uint64_t maxBytes) {
  return HttpError("the HTTP answer's body is larger than " + std::to_string(maxBytes) + " bytes",
                   HttpFailure::bodyTooLarge);
}

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw HttpError(std::string("cannot write the downloaded body: ") + ::strerror(errno));
    // write() may accept only part of the bytes; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void BodySink::begin(int status, std::optional<std::uint64_t> announced) {
  status_ = status;
  done_ = DownloadProgress{.received = 0, .total = announced};
  body_.clear();
  if (announced && *announced > maxBytes_ && !truncate_) throw tooLarge(maxBytes_);
}

bool BodySink::append(std::string_view piece) {
  // Cannot wrap, as received never passes maxBytes_. With a bound of 10 and 8 received, a 5-byte
  // piece is refused, or cut to 2 when truncating.
  const std::uint64_t room = maxBytes_ - done_.received;
  const bool fits = piece.size() <= room;
  if (!fits && !truncate_) throw tooLarge(maxBytes_);
  if (!fits) piece = piece.substr(0, static_cast<std::size_t>(room));
  done_.received += piece.size();
  if (consumer_) {
    consumer_(piece);
    return fits;
  }
  if (!streaming()) {
    body_.append(piece);
    return fits;
  }
  writeAll(fd_, piece);
  if (progress_) progress_(done_);
  return fits;
}

}  // namespace tessel::net
