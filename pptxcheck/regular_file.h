#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {

// A file open for reading that the checker closes itself, so that a close failure can be
// reported; the destructor closes it quietly when that did not happen.
class ReadableFile {
 public:
  ReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~ReadableFile();
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ReadableFile& operator=(ReadableFile&&) = delete;

  int fd() const { return fd_; }
  // One read of at most `size` bytes into `buffer`; 0 at the end. Throws Error.
  std::size_t readSome(char* buffer, std::size_t size) const;
  // Closes the file; the failure, if any. A second call does nothing.
  std::optional<Error> close();

 private:
  int fd_;
  std::string path_;
};

// Opens `path` for reading, a symbolic link followed, without blocking (a FIFO or a device opens
// at once and is refused), and checks the kind on the descriptor before anything is read. Throws
// Error: the open or fstat failure, the close failure and "regular file required", joined.
ReadableFile openRegularFile(const std::string& path);

// Reads at most `limit` bytes from `file`, handing each block to `consume`; returns the number
// of bytes read. Throws Error with the read failure.
template <class Consume>
std::uint64_t readAtMost(const ReadableFile& file, std::uint64_t limit, Consume&& consume) {
  char block[65536];
  std::uint64_t total = 0;
  while (total < limit) {
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof block, limit - total));
    std::size_t got = file.readSome(block, want);
    if (got == 0) break;
    consume(std::string_view(block, got));
    total += got;
  }
  return total;
}

}  // namespace tessel::pptxcheck
