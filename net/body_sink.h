#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_client.h"

namespace tessel::net {

// Where the body of one answer goes: kept in memory, for a download's 2xx answer written to a
// descriptor with a progress call after each piece, or handed piece by piece to a caller's
// function. Holds the request's body bound in every case.
class BodySink {
 public:
  // Keeps every body in memory. With `truncate`, a body past the bound is cut there (see
  // HttpRequest::truncateBody) instead of refused.
  explicit BodySink(std::uint64_t maxBytes, bool truncate = false) : maxBytes_(maxBytes), truncate_(truncate) {}
  // Writes a 2xx body to `fd` (not owned) and reports to `progress` (may be empty).
  BodySink(std::uint64_t maxBytes, int fd, DownloadProgressCallback progress, bool truncate = false)
      : maxBytes_(maxBytes), truncate_(truncate), fd_(fd), progress_(std::move(progress)) {}
  // Hands every piece of any answer's body to `consumer`; what it throws passes unchanged.
  BodySink(std::uint64_t maxBytes, std::function<void(std::string_view)> consumer)
      : maxBytes_(maxBytes), truncate_(false), consumer_(std::move(consumer)) {}

  // Opens the body of an answer with `status`; `announced` is its Content-Length, if any. Throws
  // HttpError (bodyTooLarge) when the announced length is already past the bound (unless
  // truncating).
  void begin(int status, std::optional<std::uint64_t> announced);
  // Takes the next piece. Throws HttpError: bodyTooLarge past the bound, transport when the
  // descriptor refuses the bytes. When truncating, a piece past the bound is cut at it and the
  // result is false: the body is complete and nothing more may be read.
  bool append(std::string_view piece);
  // The body kept in memory (empty when it went to the descriptor).
  std::string takeBody() { return std::move(body_); }

 private:
  bool streaming() const { return fd_ >= 0 && status_ >= 200 && status_ < 300; }

  std::uint64_t maxBytes_;
  bool truncate_;
  int fd_ = -1;
  DownloadProgressCallback progress_;
  std::function<void(std::string_view)> consumer_;
  int status_ = 0;
  DownloadProgress done_;
  std::string body_;
};

}  // namespace tessel::net
