#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pptxcheck/error.h"

namespace tessel::pptxcheck {

// A new file the checker writes: created exclusively (never over an existing file or through a
// symbolic link) with `mode`, closed by the checker so that a close failure can be reported; the
// destructor closes it quietly when that did not happen.
class OutputFile {
 public:
  // Throws Error with the open failure.
  OutputFile(std::string path, unsigned mode);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the file; the failure, if any. A second call does nothing.
  std::optional<Error> close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Writes all of `bytes` to `fd` (the file at `path`); the write failure, if any.
std::optional<Error> writeAll(int fd, const std::string& path, std::string_view bytes);

}  // namespace tessel::pptxcheck
