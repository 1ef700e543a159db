#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/child_process.h"
#include "platform/file_descriptor.h"

namespace tessel::platform {

// Our non-blocking read end of a captured stream and what it has kept so far.
class StreamCapture {
 public:
  StreamCapture(FileDescriptor readEnd, std::size_t limit);

  // The read end; -1 once the pipe reached end of file.
  int fd() const { return readEnd_.get(); }
  // Reads one chunk if one is there; closes the read end at end of file.
  void readReady();
  // Takes exactly what the pipe holds at this moment. A grandchild may still hold the write
  // end and write more; waiting for it would be waiting for a process we never started.
  void readRemaining();

  std::string bytes;
  // Whether bytes past the limit were dropped.
  bool truncated = false;

 private:
  void keep(const char* data, std::size_t count);

  FileDescriptor readEnd_;
  std::size_t limit_;
};

// Our non-blocking write end of a piped standard input and the bytes it has still to write.
class StreamFeed {
 public:
  StreamFeed(FileDescriptor writeEnd, std::string_view bytes);

  // The write end; -1 once everything was written or the child closed its end.
  int fd() const { return writeEnd_.get(); }
  // Writes as much as the pipe takes; closes the write end when done, so the child reads end
  // of file. The calling thread must have SIGPIPE blocked.
  void writeReady();

 private:
  FileDescriptor writeEnd_;
  std::string_view rest_;
};

// Every descriptor of one run: the ends the child gets, which are closed here once it has
// started, and our ends of its pipes.
struct ChildStreams {
  // -1: the app's own standard input.
  FileDescriptor childInput;
  FileDescriptor childOutput;
  // -1 when standard error is merged into standard output.
  FileDescriptor childError;
  std::optional<StreamFeed> input;
  std::optional<StreamCapture> output;
  std::optional<StreamCapture> error;

  // The descriptor the child gets as its standard error.
  int childErrorFd() const { return childError ? childError.get() : childOutput.get(); }
  // Closes the child's ends: only the child may hold a pipe's write end now.
  void closeChildEnds();
};

// Opens the request's streams, every descriptor close-on-exec. Throws std::system_error.
ChildStreams openChildStreams(const ChildProcessRequest& request);

}  // namespace tessel::platform
