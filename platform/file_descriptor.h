#pragma once

namespace tessel::platform {

// Owns one open descriptor and closes it when the value goes away, on every path out.
class FileDescriptor {
 public:
  // An empty owner; get() is -1.
  FileDescriptor() = default;
  // Takes ownership of fd (-1 for none).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  // The descriptor, still owned; -1 when empty.
  int get() const { return fd_; }
  // True when a descriptor is owned.
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing and returns the descriptor.
  int release();
  // Closes the owned descriptor (if any) and takes fd instead.
  void reset(int fd = -1);
  // Closes the owned descriptor now and reports the close's failure as std::system_error; a
  // writer calls this so that a late write error is not lost in the destructor.
  void close();

 private:
  int fd_ = -1;
};

}  // namespace tessel::platform
