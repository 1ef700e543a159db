#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tessel::pptxcheck {

// Each output stream of a tool run is kept to at most this many bytes on disk (16 MiB).
inline constexpr std::uint64_t kOutputLimit = 16 * 1024 * 1024;

// One output stream of a tool run on its way into its file: at most `limit` bytes reach the
// file; the first block that does not fit marks the stream truncated and cancels the run.
// Used by one copier thread; `cancel` may be shared with the other stream's.
class BoundedOutput {
 public:
  BoundedOutput(int fd, std::string path, std::uint64_t limit, std::function<void()> cancel)
      : fd_(fd), path_(std::move(path)), limit_(limit), cancel_(std::move(cancel)) {}

  // Writes `bytes` in full when they fit. Otherwise sets the truncated mark, cancels the run,
  // writes the part that fits and throws Error: the file's write failure and "command output
  // exceeds 16 MiB", joined. A write failure alone throws that failure.
  void write(std::string_view bytes);

  bool truncated() const { return truncated_; }
  std::uint64_t written() const { return written_; }

 private:
  int fd_;
  std::string path_;
  std::uint64_t limit_;
  std::function<void()> cancel_;
  std::uint64_t written_ = 0;
  bool truncated_ = false;
};

}  // namespace tessel::pptxcheck
