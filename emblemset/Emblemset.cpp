// The icon set object: initialisation, destruction, element setting and
// writing the icns data to a file.
#include "emblemset/Emblemset.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FolderLock.h"
#include "platform/files/PathUtilities.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace {

// Links followed at most, as the kernel's own limit for one lookup.
constexpr int kMaxLinksFollowed = 40;

// True when the kernel's protected-symlinks rule lets this process follow
// the link described by `link` in the folder described by `folder`: the
// folder is not both sticky and writable by others, or the link belongs to
// this user or to the folder's owner. A link that another user planted in a
// shared folder like /tmp is not followed.
bool MayFollowLink(const struct stat& link, const struct stat& folder) {
  const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
  return !shared || link.st_uid == geteuid() || link.st_uid == folder.st_uid;
}

// The file that a write to `path` replaces. A symbolic link there is
// followed, as a plain write would follow it, only where the kernel would
// follow it for this process (MayFollowLink); otherwise the link itself is
// what gets replaced, as rename and install replace one, so that the write
// never lands in another folder. Only the last component is looked at here:
// links inside the path are the kernel's to resolve, under the same rule.
std::string ReplacedFile(const std::string& path) {
  std::string current = path;
  for (int followed = 0; followed < kMaxLinksFollowed; ++followed) {
    struct stat link {};
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return current;
    std::string folder = DeletingLastPathComponent(current);
    if (folder.empty()) folder.assign(1, IsAbsolutePath(current) ? '/' : '.');
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) != 0 || !MayFollowLink(link, holder)) return current;
    std::vector<char> buffer(std::size_t(link.st_size > 0 ? link.st_size : 255) + 1);
    const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || std::size_t(length) >= buffer.size()) return current;
    const std::string target(buffer.data(), std::size_t(length));
    current = IsAbsolutePath(target) ? target : AppendingPathComponent(folder, target);
  }
  return path;  // a loop of links: the first link is replaced
}

}  // namespace

ElementConverter ConverterForLayout(RawLayout layout) noexcept {
  switch (layout) {
    case RawLayout::kARGB32:
      return &get32BitDataFromBitmapImageRep;
    case RawLayout::kMask8:
      return &get8BitMaskFromBitmapImageRep;
    case RawLayout::kIndexed8:
      return &get8BitDataFromBitmapImageRep;
    case RawLayout::kOneBitAndMask:
      return &get1BitMaskFromBitmapImageRep;
    case RawLayout::kIndexed4:
      return nullptr;
  }
  return nullptr;
}

Emblemset::~Emblemset() { DisposeHandle(hEmblemset); }

const LastError& Emblemset::lastError() noexcept { return GetLastError(); }

bool Emblemset::init() {
  hEmblemset = NewHandle(0);
  return bool(hEmblemset);
}

bool Emblemset::initWithEmblemsetHandle(Handle&& handle) {
  // A null handle would make an icon set that holds nothing, not even an
  // empty icns header, and writes files of no bytes.
  if (!handle || !init()) return false;
  DisposeHandle(hEmblemset);
  hEmblemset = std::move(handle);
  return true;
}

std::unique_ptr<Emblemset> Emblemset::emblemset() { return made(&Emblemset::init); }

std::unique_ptr<Emblemset> Emblemset::emblemsetWithEmblemsetHandle(Handle&& handle) {
  return made(&Emblemset::initWithEmblemsetHandle, std::move(handle));
}

bool Emblemset::setEmblemsetElement(OSType elementType, const BitmapImageRep& bitmap) {
  const ElementTypeInfo* info = FindElementTypeInfo(elementType);
  if (!info || !info->inFullSet) return false;
  const ElementConverter converter = ConverterForLayout(info->layout);
  if (!converter) return false;

  Handle converted = converter(bitmap, info->pixelSize);
  if (!converted) {
    NSLog("Null data returned to setEmblemsetElement:fromBitmapImageRep:");
    return false;
  }
  OSErr result = SetEmblemsetData(hEmblemset, elementType, converted);
  DisposeHandle(converted);
  if (result == noErr) return true;
  NSLog("SetEmblemsetData() returned error %d", int(result));
  return false;
}

bool Emblemset::writeToFile(const std::string& path) const {
  ClearLastError();
  if (path.empty()) {
    SetLastSystemError(ENOENT);
    return false;
  }
  if (!hEmblemset) return false;
  std::string target;
  try {
    target = ReplacedFile(path);
  } catch (const std::bad_alloc&) {
    SetLastSystemError(ENOMEM);
    return false;
  }

  // A folder is never replaced.
  struct stat existing {};
  const bool exists = ::lstat(target.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    SetLastSystemError(EISDIR);
    return false;
  }
  // The file and its sidecar change together, while no other writer works
  // in the folder.
  FolderLock writers(target);
  // Written in full beside the target before it takes the name: the old
  // file survives any failure, and no reader ever sees a partial icon file.
  PendingFile file;
  if (PendingFile::prepare(target, hEmblemset.bytes(), {}, &file) != noErr) return false;
  // A custom icon of the file being replaced shows its old picture. It goes
  // before the new content comes in, so that a run stopped in between
  // leaves the file without a custom icon rather than with a wrong one. A
  // link that is replaced rather than followed has no icon of its own.
  if (!(exists && S_ISLNK(existing.st_mode)) &&
      !customicon::DropCustomIconShowingOtherPicture(target, hEmblemset.bytes())) {
    return false;
  }
  return file.commit() == noErr;
}

}  // namespace glyphmint
