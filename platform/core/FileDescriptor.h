// The one owner of an open file descriptor: closed when the owner goes, on
// every way out of a function, so no path can leak one.
#pragma once

namespace glyphmint {

class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes `fd` (may be negative: then nothing is owned).
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives the descriptor up to the caller, who closes it.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes what is owned (if anything) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now, for callers that must know whether the close succeeded (a
  // written file's last error may only show here): close(2)'s result, with
  // errno set; 0 when nothing was owned. Never retried: on Linux the
  // descriptor is gone even when close reports EINTR.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace glyphmint
