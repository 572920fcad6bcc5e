#include "platform/iconservices/IconFileReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/FileDescriptor.h"
#include "platform/icons/IcnsContainer.h"

namespace glyphmint {

OSErr ReadWholeFile(const std::string& path, std::size_t maxBytes, Handle* bytes) {
  // Non-blocking, so that a FIFO put where an icon was expected cannot hang
  // the caller; it is refused by the plain-file test below.
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return errno == ENOENT || errno == ENOTDIR ? fnfErr : ioErr;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return ioErr;
  if (!S_ISREG(status.st_mode)) return fnfErr;
  if (status.st_size < 0 || std::uint64_t(status.st_size) > maxBytes) return ioErr;
  Handle contents = NewHandle(std::size_t(status.st_size));
  if (!contents) return memFullErr;
  std::size_t have = 0;
  while (have < contents.size()) {
    const ssize_t got = ::read(fd.get(), contents.data() + have, contents.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ioErr;  // an error, or a file cut short while it was read
    have += std::size_t(got);
  }
  // A file that grew while it was read is not taken in part.
  std::uint8_t extra;
  if (::read(fd.get(), &extra, 1) != 0) return ioErr;
  DisposeHandle(*bytes);
  *bytes = std::move(contents);
  return noErr;
}

bool HoldsIcnsData(const Handle& bytes) {
  return bytes.size() >= kIcnsHeaderSize && IsWellFormedIcns(bytes.bytes());
}

}  // namespace glyphmint
