/*
 * Closes descriptors and moves them between owners, always giving one up before it is closed or
 * handed on, so none closes twice.
 */
#include "platform/core/FileDescriptor.h"

#include <unistd.h>

namespace glyphmint {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void FileDescriptor::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(release());
}

}  // namespace glyphmint
