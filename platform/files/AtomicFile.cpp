#include "platform/files/AtomicFile.h"
#include "platform/files/AtomicWriteFailure.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/core/FileDescriptor.h"
#include "platform/files/PathUtilities.h"

namespace glyphmint {

namespace {

bool gFailBeforeRename = false;

OSErr errorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
      return wrPermErr;
    default:
      return ioErr;
  }
}

std::uint64_t randomSuffix() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value)) {
    static std::uint64_t counter = 0;
    value = (std::uint64_t(getpid()) << 32) ^ std::uint64_t(time(nullptr)) ^ ++counter;
  }
  return value;
}

// Opens a new file that did not exist before in `folder`; -1 when none can be
// made. The name starts with a dot so that a file left by a crash stays out of
// sight, and ends in ".tmp" so that it is not taken for anyone's sidecar.
int createTemporaryFile(const std::string& folder, mode_t mode, std::string* tempPath, int* error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    char name[48];
    std::snprintf(name, sizeof name, ".glyphmint-%016llx.tmp",
                  static_cast<unsigned long long>(randomSuffix()));
    std::string candidate = AppendingPathComponent(folder.empty() ? "." : folder, name);
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      *tempPath = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST) {
      *error = errno;
      return -1;
    }
  }
  *error = EEXIST;
  return -1;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(std::size_t(written));
  }
  return true;
}

}  // namespace

OSErr WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                          const AtomicWriteOptions& options) {
  std::string folder = DeletingLastPathComponent(path);
  std::string tempPath;
  int error = 0;
  FileDescriptor fd(createTemporaryFile(folder, options.mode.value_or(0666), &tempPath, &error));
  if (!fd) return errorFromErrno(error);

  bool ok = true;
  // open() applies the umask; an explicit mode is meant exactly.
  if (options.mode && fchmod(fd.get(), *options.mode & 07777) != 0) ok = false;
  if (ok && (options.owner || options.group)) {
    // Best effort: keeps a sidecar's owner when the superuser rewrites it.
    (void)!fchown(fd.get(), options.owner.value_or(uid_t(-1)), options.group.value_or(gid_t(-1)));
    // A changed owner may have cleared set-id bits; put the mode back.
    if (options.mode) (void)!fchmod(fd.get(), *options.mode & 07777);
  }
  if (ok && !writeAll(fd.get(), bytes)) ok = false;
  // No fsync: an interrupted process can never leave a partial file, since
  // only a complete temporary file is renamed, and file systems order the data
  // of a file renamed over another before the rename (ext4's auto_da_alloc,
  // btrfs). A sync would cost tens of milliseconds per file on every run.
  error = ok ? 0 : errno;
  if (fd.close() != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && gFailBeforeRename) {
    ok = false;
    error = EIO;
  }
  if (ok && rename(tempPath.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(tempPath.c_str());
    return errorFromErrno(error);
  }
  return noErr;
}

ScopedAtomicWriteFailure::ScopedAtomicWriteFailure() noexcept : previous_(gFailBeforeRename) {
  gFailBeforeRename = true;
}

ScopedAtomicWriteFailure::~ScopedAtomicWriteFailure() { gFailBeforeRename = previous_; }

}  // namespace glyphmint
