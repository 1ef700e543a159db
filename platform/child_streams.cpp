/*
 * Connects a child process's standard streams to whatever its request asks for and moves the bytes
 * of the piped ones. openChildStreams turns each choice into a descriptor for the child; a piped
 * input or captured output also gets a StreamFeed or StreamCapture that holds our end of the pipe.
 * After the child has started, closeChildEnds drops our copies of its ends, without which a
 * captured pipe would not reach end of file. From then on readReady and writeReady are called as
 * the pipes become ready, and readRemaining collects what is left at the end.
 */
#include "platform/child_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "platform/errno_error.h"

namespace tessel::platform {
namespace {

struct Pipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

// Both ends close-on-exec, so a child started by another thread at the same moment cannot
// inherit them.
Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe2");
  return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

// Our ends never block, so one waiting loop serves every pipe and the child; the child's ends
// stay as a program expects them.
FileDescriptor nonBlocking(FileDescriptor fd) {
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) throwErrno("fcntl");
  return fd;
}

FileDescriptor openNullDevice(int access) {
  FileDescriptor null(::open("/dev/null", access | O_CLOEXEC));
  if (!null) throwErrno("open", "/dev/null");
  return null;
}

// O_APPEND keeps what the file already holds and puts each write at its current end, so two
// streams sent to the same path do not overwrite each other. O_NOCTTY stops a terminal device at
// this path from becoming the controlling terminal.
FileDescriptor openOutputFile(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY,
                             0600));
  if (!file) throwErrno("open", path);
  return file;
}

// A close-on-exec copy of the app's own descriptor `fd`.
FileDescriptor ownDescriptor(int fd) {
  // The 3 is the lowest number the copy may get, so it cannot land on 0, 1 or 2 even when the app
  // has one of those closed.
  FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
  if (!copy) throwErrno("fcntl F_DUPFD_CLOEXEC");
  return copy;
}

// The child's end of one output stream (the app's own `ownFd` when inherited); a captured one
// also gets our end.
FileDescriptor openOutput(const ChildOutput& choice, std::size_t limit, int ownFd,
                          std::optional<StreamCapture>& capture) {
  switch (choice.kind) {
    case ChildOutput::Kind::captured: {
      Pipe pipe = makePipe();
      capture.emplace(nonBlocking(std::move(pipe.readEnd)), limit);
      return std::move(pipe.writeEnd);
    }
    case ChildOutput::Kind::file:
      return openOutputFile(choice.path);
    case ChildOutput::Kind::discarded:
      return openNullDevice(O_WRONLY);
    case ChildOutput::Kind::inherited:
      return ownDescriptor(ownFd);
    case ChildOutput::Kind::merged:
      // The empty descriptor is the signal that makes childErrorFd fall back to childOutput.
      break;
  }
  return FileDescriptor();
}

FileDescriptor openInput(const ChildInput& choice, std::optional<StreamFeed>& feed) {
  switch (choice.kind) {
    case ChildInput::Kind::piped: {
      Pipe pipe = makePipe();
      // The feed keeps a view, not a copy, so the bytes behind choice.bytes must stay alive until
      // the feed has finished.
      feed.emplace(nonBlocking(std::move(pipe.writeEnd)), choice.bytes);
      return std::move(pipe.readEnd);
    }
    case ChildInput::Kind::null:
      return openNullDevice(O_RDONLY);
    case ChildInput::Kind::inherited:
      // Unlike openOutput, which copies an inherited descriptor, this leaves childInput empty.
      break;
  }
  return FileDescriptor();
}

}  // namespace

StreamCapture::StreamCapture(FileDescriptor readEnd, std::size_t limit)
    : readEnd_(std::move(readEnd)), limit_(limit) {}

void StreamCapture::keep(const char* data, std::size_t count) {
  // With a limit of 10 and 8 bytes kept, room is 2: a chunk of 5 adds 2 bytes and sets truncated.
  // The min keeps the unsigned subtraction from wrapping if bytes is ever longer than the limit.
  std::size_t room = limit_ - std::min(limit_, bytes.size());
  if (count > room) truncated = true;
  bytes.append(data, std::min(count, room));
}

void StreamCapture::readReady() {
  char buffer[65536];
  // Repeats after EINTR alone; one successful read ends the call, so a busy stream cannot hold up
  // the others.
  for (;;) {
    ssize_t count = ::read(readEnd_.get(), buffer, sizeof buffer);
    if (count > 0) return keep(buffer, static_cast<std::size_t>(count));
    if (count == 0) return readEnd_.reset();
    if (errno == EAGAIN) return;
    if (errno != EINTR) throwErrno("read");
  }
}

void StreamCapture::readRemaining() {
  if (!readEnd_) return;
  int available = 0;
  if (::ioctl(readEnd_.get(), FIONREAD, &available) != 0) throwErrno("ioctl FIONREAD");
  char buffer[65536];
  // The count is fixed before reading, so a writer that keeps going cannot prolong the loop. For
  // 100000 bytes the first read asks for 65536.
  std::size_t left = static_cast<std::size_t>(available);
  while (left > 0) {
    ssize_t count = ::read(readEnd_.get(), buffer, std::min(left, sizeof buffer));
    if (count > 0) {
      keep(buffer, static_cast<std::size_t>(count));
      left -= static_cast<std::size_t>(count);
    } else if (count == 0 || errno == EAGAIN) {
      break;
    } else if (errno != EINTR) {
      throwErrno("read");
    }
  }
  readEnd_.reset();
}

StreamFeed::StreamFeed(FileDescriptor writeEnd, std::string_view bytes)
    : writeEnd_(std::move(writeEnd)), rest_(bytes) {}

void StreamFeed::writeReady() {
  while (!rest_.empty()) {
    ssize_t count = ::write(writeEnd_.get(), rest_.data(), rest_.size());
    // A full pipe may take just a part: if 65536 of 100000 bytes go through, 34464 stay in rest_
    // for the next call.
    if (count >= 0) {
      rest_.remove_prefix(static_cast<std::size_t>(count));
    } else if (errno == EAGAIN) {
      return;
    } else if (errno == EPIPE) {
      // The child closed its end: what it did not read is dropped.
      break;
    } else if (errno != EINTR) {
      throwErrno("write");
    }
  }
  // Also reached at once when there was nothing to write, so an empty input still gives the child
  // end of file.
  writeEnd_.reset();
}

void ChildStreams::closeChildEnds() {
  childInput.reset();
  childOutput.reset();
  childError.reset();
}

ChildStreams openChildStreams(const ChildProcessRequest& request) {
  ChildStreams streams;
  streams.childInput = openInput(request.input, streams.input);
  streams.childOutput =
      openOutput(request.output, request.captureLimit, STDOUT_FILENO, streams.output);
  streams.childError = openOutput(request.error, request.captureLimit, STDERR_FILENO, streams.error);
  return streams;
}

}  // namespace tessel::platform
