#include "platform/iconservices/IconFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/core/FileDescriptor.h"
#include "platform/core/LastError.h"
#include "platform/icons/IcnsContainer.h"

namespace glyphmint {

OSErr ReadWholeFile(const std::string& path, std::size_t maxBytes, Handle* bytes) {
  // Non-blocking, so that a FIFO put where an icon was expected cannot hang
  // the caller; it is refused by the plain-file test below.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    const int error = errno;
    SetLastSystemError(error);
    return error == ENOENT || error == ENOTDIR ? fnfErr : ioErr;
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) {
    SetLastSystemError(errno);
    return ioErr;
  }
  if (!S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode))
      SetLastSystemError(EISDIR);
    else
      SetLastError(kFailureUnsupported, "not a regular file");
    return fnfErr;
  }
  if (status.st_size < 0 || std::uint64_t(status.st_size) > maxBytes) {
    SetLastError(kFailureTooLarge, "the file of " + std::to_string(status.st_size) +
                                       " bytes is larger than the limit of " +
                                       std::to_string(maxBytes) + " bytes");
    return ioErr;
  }
  Handle contents = NewHandle(std::size_t(status.st_size));
  if (!contents) {
    SetLastSystemError(ENOMEM);
    return memFullErr;
  }
  std::size_t have = 0;
  while (have < contents.size()) {
    const ssize_t got = ::read(fd.get(), contents.data() + have, contents.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // an error, or a file cut short while it was read
      if (got < 0)
        SetLastSystemError(errno);
      else
        SetLastError(kFailureTruncated, "the file became shorter while it was read");
      return ioErr;
    }
    have += std::size_t(got);
  }
  // A file that grew while it was read is not taken in part.
  std::uint8_t extra;
  if (::read(fd.get(), &extra, 1) != 0) {
    SetLastError(kFailureRefused, "the file grew while it was read");
    return ioErr;
  }
  DisposeHandle(*bytes);
  *bytes = std::move(contents);
  return noErr;
}

bool HoldsIcnsData(const Handle& bytes) {
  return bytes.size() >= kIcnsHeaderSize && IsWellFormedIcns(bytes.bytes());
}

}  // namespace glyphmint
