#include "platform/files/FSRef.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/core/LastError.h"
#include "platform/files/PathUtilities.h"

namespace glyphmint {

namespace {

// Links followed at most, as the kernel's own limit for one lookup.
constexpr int kMaxLinksFollowed = 40;

// The lexically normal absolute path that `path` (absolute, normal) names
// once its last component is no longer a symbolic link; "" when the links go
// on for too long or a link cannot be read.
std::string followLeafLinks(std::string path) {
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
    std::vector<char> target(std::size_t(status.st_size > 0 ? status.st_size : 255) + 1);
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length < 0 || std::size_t(length) >= target.size()) return "";
    std::string link(target.data(), std::size_t(length));
    path = IsAbsolutePath(link)
               ? AbsoluteNormalPath(link)
               : AbsoluteNormalPath(AppendingPathComponent(DeletingLastPathComponent(path), link));
    if (path.empty()) return "";
  }
  return "";
}

}  // namespace

OSErr FSPathMakeRef(const std::string& path, FSRef* ref) {
  if (path.empty() || !ref) return paramErr;
  // The item that the system itself finds at the path, links and ".." and all.
  struct stat target;
  if (stat(path.c_str(), &target) != 0) {
    SetLastSystemError(errno);
    return fnfErr;
  }

  std::string normal = AbsoluteNormalPath(path);
  if (normal.empty()) return fnfErr;
  normal = followLeafLinks(std::move(normal));
  if (normal.empty()) return fnfErr;

  // The normal path must name that same item. It may not, where a link inside
  // the path is followed by "..", which the system resolves after the link
  // and the lexical form before it.
  struct stat named;
  if (lstat(normal.c_str(), &named) != 0 || named.st_dev != target.st_dev ||
      named.st_ino != target.st_ino) {
    return fnfErr;
  }
  ref->path = std::move(normal);
  ref->device = named.st_dev;
  ref->inode = named.st_ino;
  ref->isDirectory = S_ISDIR(named.st_mode);
  return noErr;
}

OSErr FSRefValidate(const FSRef& ref) {
  if (ref.path.empty()) return paramErr;
  struct stat status;
  if (lstat(ref.path.c_str(), &status) != 0) return fnfErr;
  if (status.st_dev != ref.device || status.st_ino != ref.inode) return fnfErr;
  if (S_ISDIR(status.st_mode) != ref.isDirectory) return fnfErr;
  return noErr;
}

OSErr FSRefMakeParent(const FSRef& ref, FSRef* parent) {
  if (OSErr err = FSRefValidate(ref); err != noErr) return err;
  if (ref.path == "/") return fnfErr;
  FSRef made;
  if (OSErr err = FSPathMakeRef(DeletingLastPathComponent(ref.path), &made); err != noErr) {
    return err;
  }
  *parent = std::move(made);
  return noErr;
}

std::string FSRefName(const FSRef& ref) {
  if (ref.path == "/") return "";
  return LastPathComponent(ref.path);
}

}  // namespace glyphmint
