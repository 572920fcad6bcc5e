/*
 * Thin wrappers over POSIX calls that report failure by their return value and print nothing.
 * Writing and removing also deal with the AppleDouble sidecar, so that it does not outlive the
 * file it belongs to.
 */
#include "platform/files/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/AppleDouble.h"
#include "platform/files/AtomicFile.h"

namespace glyphmint {

bool FileExistsAtPath(const std::string& path, bool* isDirectory) {
  struct stat status;
  // On false, `*isDirectory` is left unwritten.
  if (path.empty() || stat(path.c_str(), &status) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(status.st_mode);
  return true;
}

bool WriteEmptyFileAtomically(const std::string& path) {
  if (path.empty()) return false;
  // The stale sidecar goes first; if it cannot be removed, nothing is written.
  if (!RemoveStaleAppleDouble(path)) return false;
  return WriteFileAtomically(path, {}) == noErr;
}

bool RemoveFileAtPath(const std::string& path) {
  struct stat status;
  if (path.empty() || lstat(path.c_str(), &status) != 0) return false;
  if (S_ISDIR(status.st_mode)) return false;
  std::string sidecar = AppleDoublePathFor(path);
  if (unlink(path.c_str()) != 0) return false;
  if (sidecar.empty()) return true;
  // A sidecar that was never there counts as removed.
  return unlink(sidecar.c_str()) == 0 || errno == ENOENT;
}

std::optional<timespec> GetModificationDate(const std::string& path) {
  struct stat status;
  if (path.empty() || lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status.st_mtim;
}

bool SetModificationDate(const std::string& path, const timespec& date) {
  timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT keeps the access date; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = date;
  return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace glyphmint
