// The icon set object: initialisation, destruction, element setting and
// writing the icns data to a file.
#include "emblemset/Emblemset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "emblemset/ElementTypeTable.h"
#include "platform/icons/IconFamily.h"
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

// Writes all of `bytes` to `fd`, retrying short writes.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, bytes, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += written;
    length -= std::size_t(written);
  }
  return true;
}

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

  // Refuse to replace a folder; keep the permissions of a file that is replaced.
  struct stat existing {};
  mode_t mode = 0666;
  if (::stat(target.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return false;
    mode = existing.st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }

  // Write beside the target and rename into place: the old file survives any
  // failure, and no reader ever sees a partial icon file.
  const std::filesystem::path folder = target.parent_path();
  std::random_device entropy;
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", unsigned(entropy()));
    std::string name = ".";
    name.append(target.filename().string()).append(suffix);
    temporary = (folder / name).string();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = writeAll(fd, hEmblemset.data(), GetHandleSize(hEmblemset));
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

}  // namespace glyphmint
