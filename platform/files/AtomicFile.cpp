#include "platform/files/AtomicFile.h"
#include "platform/files/AtomicWriteFailure.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "platform/core/FileDescriptor.h"
#include "platform/core/LastError.h"
#include "platform/files/PathUtilities.h"
#include "platform/files/TemporaryFiles.h"

namespace glyphmint {

namespace {

// Test seams; set only while a test holds them.
std::atomic<bool> gFailBeforeRename{false};
std::atomic<bool> gNamedOnly{false};

constexpr char kAccessListAttribute[] = "system.posix_acl_access";

std::uint64_t randomSuffix() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != ssize_t(sizeof value)) {
    static std::atomic<std::uint64_t> counter{0};
    value = (std::uint64_t(getpid()) << 32) ^ std::uint64_t(time(nullptr)) ^ ++counter;
  }
  return value;
}

// The folder that holds `path`; "." for a bare name.
std::string folderOf(const std::string& path) {
  std::string folder = DeletingLastPathComponent(path);
  if (folder.empty()) return std::string(".");
  return folder;
}

// A fresh name in `folder` for a file that exists only for a moment. It
// starts with a dot so that a file left by a crash stays out of sight, and
// ends in ".tmp" so that it is not taken for anyone's sidecar.
std::string temporaryName(const std::string& folder) {
  char name[48];
  std::snprintf(name, sizeof name, ".glyphmint-%016llx.tmp",
                static_cast<unsigned long long>(randomSuffix()));
  return AppendingPathComponent(folder, name);
}

// A named file can be made from an unnamed one through its /proc entry;
// without /proc (or with it hidden) unnamed files are not made at all.
bool canLinkUnnamedFiles() {
  static const bool available = access("/proc/self/fd", X_OK) == 0;
  return available;
}

// An unnamed new file in `folder`, or -1: errno says why, EOPNOTSUPP when
// the file system cannot make one.
int openUnnamedFile(const std::string& folder, mode_t mode) {
  if (gNamedOnly || !canLinkUnnamedFiles()) {
    errno = EOPNOTSUPP;
    return -1;
  }
  int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  // EISDIR or EINVAL: a kernel or file system without unnamed files.
  if (fd < 0 && (errno == EISDIR || errno == EINVAL)) errno = EOPNOTSUPP;
  return fd;
}

bool linkUnnamedFile(int fd, const std::string& name) {
  char procPath[40];
  std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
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

// Gives `fd` the extended attributes of the file at `from`. Attributes the
// process may not set (another's security label, trusted names) are left
// out, as `install` leaves them; false only when the access control list
// cannot be given, since the new file would then grant what the old one
// did not.
bool copyExtendedAttributes(const std::string& from, int fd) {
  ssize_t listSize = llistxattr(from.c_str(), nullptr, 0);
  if (listSize <= 0) return true;  // none, or a file system without them
  std::vector<char> names(std::size_t(listSize) + 1, 0);
  listSize = llistxattr(from.c_str(), names.data(), names.size() - 1);
  if (listSize < 0) return true;
  std::vector<char> value;
  for (std::size_t at = 0; at < std::size_t(listSize);) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    const bool isAccessList = std::strcmp(name, kAccessListAttribute) == 0;
    ssize_t length = lgetxattr(from.c_str(), name, nullptr, 0);
    if (length >= 0) {
      value.resize(std::size_t(length) + 1);
      length = lgetxattr(from.c_str(), name, value.data(), value.size());
    }
    bool copied = length >= 0 && fsetxattr(fd, name, value.data(), std::size_t(length), 0) == 0;
    if (!copied && isAccessList) return false;
  }
  return true;
}

// Gives the new file `fd` what it keeps of the file it replaces.
bool takeOverMetadata(const std::string& replaced, const struct stat& old, int fd) {
  // Only the superuser may give a file away; a group the process belongs to
  // may still be kept.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, uid_t(-1), old.st_gid);
  if (!copyExtendedAttributes(replaced, fd)) return false;
  // Last, as a change of owner clears bits; set-user-ID and set-group-ID are
  // never passed on to a file this process wrote.
  return fchmod(fd, old.st_mode & 01777) == 0;
}

}  // namespace

PendingFile::PendingFile() noexcept = default;

PendingFile::~PendingFile() { discard(); }

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    tempPath_ = std::move(other.tempPath_);
    held_ = std::move(other.held_);
    fd_ = std::move(other.fd_);
    other.path_.clear();
    other.tempPath_.clear();
  }
  return *this;
}

void PendingFile::discard() noexcept {
  fd_.reset();
  if (!tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
  held_.reset();
  path_.clear();
}

OSErr PendingFile::prepare(const std::string& path, std::span<const std::uint8_t> bytes,
                           const AtomicWriteOptions& options, PendingFile* out) {
  PendingFile file;
  try {
    file.path_ = path;
    const std::string folder = folderOf(path);

    struct stat old {};
    const bool replacing = !options.fresh && lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    // Private until its bits are settled, unless it is an ordinary new file:
    // then the umask and the folder's default access list decide, as for
    // any file made there.
    const mode_t createMode = replacing || options.mode ? 0600 : 0666;
    file.fd_.reset(openUnnamedFile(folder, createMode));
    if (!file.fd_) {
      if (errno != EOPNOTSUPP) return FileErrorFromErrno(errno);
      // Named, and held from before it exists until it is renamed or gone.
      for (int attempt = 0; attempt < 16 && !file.fd_; ++attempt) {
        std::string candidate = temporaryName(folder);
        auto held = std::make_unique<TemporaryFileName>(candidate);
        file.fd_.reset(open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            createMode));
        if (file.fd_) {
          file.tempPath_ = std::move(candidate);
          file.held_ = std::move(held);
        } else if (errno != EEXIST) {
          return FileErrorFromErrno(errno);
        }
      }
      if (!file.fd_) return FileErrorFromErrno(EEXIST);
    }

    if (replacing) {
      if (!takeOverMetadata(path, old, file.fd_.get())) return FileErrorFromErrno(errno);
    } else if (options.mode) {
      if (fchmod(file.fd_.get(), *options.mode & 07777) != 0) return FileErrorFromErrno(errno);
    }
    if (!writeAll(file.fd_.get(), bytes)) return FileErrorFromErrno(errno);
    // No fsync: an interrupted process can never leave a partial file, since
    // only a complete file is given its name, and file systems order the data
    // of a file renamed over another before the rename (ext4's auto_da_alloc,
    // btrfs). A sync would cost tens of milliseconds per file on every run.
  } catch (const std::bad_alloc&) {
    SetLastSystemError(ENOMEM);
    return memFullErr;
  }
  *out = std::move(file);
  return noErr;
}

OSErr PendingFile::commit() {
  if (!fd_ || path_.empty()) return paramErr;
  int error = 0;
  if (gFailBeforeRename) {
    error = EIO;
  } else if (tempPath_.empty()) {
    // Unnamed: linked straight in where no file is, else linked under a
    // temporary name and renamed over the old file (a link cannot replace).
    if (!linkUnnamedFile(fd_.get(), path_)) {
      if (errno != EEXIST) {
        error = errno;
      } else {
        std::string name;
        try {
          name = temporaryName(folderOf(path_));
        } catch (const std::bad_alloc&) {
          discard();
          return memFullErr;
        }
        TemporaryFileName held(name);
        if (!linkUnnamedFile(fd_.get(), name)) {
          error = errno;
        } else if (rename(name.c_str(), path_.c_str()) != 0) {
          error = errno;
          unlink(name.c_str());
        }
      }
    }
  } else {
    if (fd_.close() != 0) error = errno;
    if (!error && rename(tempPath_.c_str(), path_.c_str()) != 0) error = errno;
    if (!error) tempPath_.clear();  // it is the file's name now
  }
  discard();
  return error ? FileErrorFromErrno(error) : noErr;
}

OSErr PendingFile::linkUnderTemporaryName(std::string* name) {
  if (!fd_ || path_.empty()) return paramErr;
  int error = 0;
  if (!tempPath_.empty()) {
    if (fd_.close() != 0) error = errno;
    if (!error) {
      *name = tempPath_;
      tempPath_.clear();  // the caller's now
    }
  } else {
    error = EEXIST;
    try {
      for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
        std::string candidate = temporaryName(folderOf(path_));
        if (linkUnnamedFile(fd_.get(), candidate)) {
          *name = std::move(candidate);
          error = 0;
        } else {
          error = errno;
        }
      }
    } catch (const std::bad_alloc&) {
      discard();
      return memFullErr;
    }
  }
  discard();
  return error ? FileErrorFromErrno(error) : noErr;
}

OSErr FileErrorFromErrno(int error) {
  SetLastSystemError(error);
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

std::string TemporaryPathBeside(const std::string& path) { return temporaryName(folderOf(path)); }

bool AtomicWritesFailOnPurpose() noexcept { return gFailBeforeRename; }

OSErr WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes,
                          const AtomicWriteOptions& options) {
  PendingFile file;
  if (OSErr err = PendingFile::prepare(path, bytes, options, &file); err != noErr) return err;
  return file.commit();
}

ScopedAtomicWriteFailure::ScopedAtomicWriteFailure() noexcept : previous_(gFailBeforeRename) {
  gFailBeforeRename = true;
}

ScopedAtomicWriteFailure::~ScopedAtomicWriteFailure() { gFailBeforeRename = previous_; }

ScopedNamedTemporaryFiles::ScopedNamedTemporaryFiles() noexcept : previous_(gNamedOnly) {
  gNamedOnly = true;
}

ScopedNamedTemporaryFiles::~ScopedNamedTemporaryFiles() { gNamedOnly = previous_; }

}  // namespace glyphmint
