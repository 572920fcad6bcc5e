// The icon set object: initialisation, destruction, element setting and
// writing the icns data to a file.
#include "emblemset/Emblemset.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <new>
#include <string>

#include "emblemset/CustomIconInternal.h"
#include "emblemset/EmblemsetInternals.h"
#include "platform/core/LastError.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FolderLock.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/icons/IconElementTypes.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace {

// The file that a write to `path` replaces: a symbolic link is followed so
// that the link stays and its target gets the new bytes, as a plain write
// would do.
std::filesystem::path ReplacedFile(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    auto target = std::filesystem::weakly_canonical(path, error);
    if (!error) return target;
  }
  return path;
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

std::unique_ptr<Emblemset> Emblemset::emblemset() {
  std::unique_ptr<Emblemset> set(new (std::nothrow) Emblemset);
  if (!set || !set->init()) return nullptr;
  return set;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithEmblemsetHandle(Handle&& handle) {
  std::unique_ptr<Emblemset> set(new (std::nothrow) Emblemset);
  if (!set || !set->initWithEmblemsetHandle(std::move(handle))) return nullptr;
  return set;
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
  const std::filesystem::path target = ReplacedFile(path);

  // A folder is never replaced.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    SetLastSystemError(EISDIR);
    return false;
  }
  // The file and its sidecar change together, while no other writer works
  // in the folder.
  FolderLock writers(target.string());
  // Written in full beside the target before it takes the name: the old
  // file survives any failure, and no reader ever sees a partial icon file.
  PendingFile file;
  if (PendingFile::prepare(target.string(), hEmblemset.bytes(), {}, &file) != noErr) return false;
  // A custom icon of the file being replaced shows its old picture. It goes
  // before the new content comes in, so that a run stopped in between
  // leaves the file without a custom icon rather than with a wrong one.
  if (!customicon::DropCustomIconShowingOtherPicture(target.string(), hEmblemset.bytes())) {
    return false;
  }
  return file.commit() == noErr;
}

}  // namespace glyphmint
