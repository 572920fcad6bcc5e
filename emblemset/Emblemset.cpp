// The icon set object: initialisation, destruction, element setting and
// writing the icns data to a file.
#include "emblemset/Emblemset.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <string>

#include "emblemset/ElementTypeTable.h"
#include "platform/files/AtomicFile.h"
#include "platform/icons/EmblemsetData.h"
#include "platform/log/NSLog.h"

namespace glyphmint {

namespace {

constexpr std::array<ElementTypeEntry, 12> kElementTypes = {{
    {fourCC("ic09"), 512, &Emblemset::get32BitDataFromBitmapImageRep},
    {fourCC("ic08"), 256, &Emblemset::get32BitDataFromBitmapImageRep},
    {fourCC("it32"), 128, &Emblemset::get32BitDataFromBitmapImageRep},
    {fourCC("t8mk"), 128, &Emblemset::get8BitMaskFromBitmapImageRep},
    {fourCC("il32"), 32, &Emblemset::get32BitDataFromBitmapImageRep},
    {fourCC("l8mk"), 32, &Emblemset::get8BitMaskFromBitmapImageRep},
    {fourCC("icl8"), 32, &Emblemset::get8BitDataFromBitmapImageRep},
    {fourCC("ICN#"), 32, &Emblemset::get1BitMaskFromBitmapImageRep},
    {fourCC("is32"), 16, &Emblemset::get32BitDataFromBitmapImageRep},
    {fourCC("s8mk"), 16, &Emblemset::get8BitMaskFromBitmapImageRep},
    {fourCC("ics8"), 16, &Emblemset::get8BitDataFromBitmapImageRep},
    {fourCC("ics#"), 16, &Emblemset::get1BitMaskFromBitmapImageRep},
}};

// The file that a write to `path` replaces: a symbolic link is followed so
// that the link stays and its target gets the new bytes, as a plain write
// would do.
std::filesystem::path replacedFile(const std::filesystem::path& path) {
  std::error_code error;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
    auto target = std::filesystem::weakly_canonical(path, error);
    if (!error) return target;
  }
  return path;
}

}  // namespace

std::optional<ElementTypeEntry> LookUpElementType(OSType type) {
  for (const auto& entry : kElementTypes)
    if (entry.type == type) return entry;
  return std::nullopt;
}

Emblemset::~Emblemset() { DisposeHandle(hEmblemset); }

bool Emblemset::init() {
  hEmblemset = NewHandle(0);
  return bool(hEmblemset);
}

bool Emblemset::initWithEmblemsetHandle(Handle& handle) {
  if (!init()) return false;
  DisposeHandle(hEmblemset);
  hEmblemset = std::move(handle);
  return true;
}

std::unique_ptr<Emblemset> Emblemset::emblemset() {
  auto set = std::make_unique<Emblemset>();
  if (!set->init()) return nullptr;
  return set;
}

std::unique_ptr<Emblemset> Emblemset::emblemsetWithEmblemsetHandle(Handle& handle) {
  auto set = std::make_unique<Emblemset>();
  if (!set->initWithEmblemsetHandle(handle)) return nullptr;
  return set;
}

bool Emblemset::setEmblemsetElement(OSType elementType, const BitmapImageRep& bitmap) {
  auto entry = LookUpElementType(elementType);
  if (!entry) return false;

  Handle converted = entry->converter(bitmap, entry->pixelSize);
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
  if (path.empty()) return false;
  const std::filesystem::path target = replacedFile(path);

  // A file that is replaced keeps its permissions; a folder is never replaced.
  AtomicWriteOptions options;
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return false;
    options.mode = existing.st_mode & 07777;
  }
  // Written beside the target and renamed into place: the old file survives
  // any failure, and no reader ever sees a partial icon file.
  return WriteFileAtomically(target.string(), hEmblemset.bytes(), options) == noErr;
}

}  // namespace glyphmint
