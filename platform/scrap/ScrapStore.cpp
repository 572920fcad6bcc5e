#include "platform/scrap/ScrapStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/AtomicFile.h"

namespace glyphmint {
namespace {

constexpr char kMagic[8] = {'G', 'M', 'S', 'C', 'R', 'A', 'P', '1'};
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kRecordHeaderSize = 12;
constexpr const char* kStoreName = "glyphmint-clipboard";

std::uint32_t LoadBE32(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

void AppendBE32(std::vector<std::uint8_t>* out, std::uint32_t value) {
  out->push_back(std::uint8_t(value >> 24));
  out->push_back(std::uint8_t(value >> 16));
  out->push_back(std::uint8_t(value >> 8));
  out->push_back(std::uint8_t(value));
}

// The user's own, closed to group and others.
bool IsPrivate(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & 077) == 0; }

bool IsPrivateFolder(const std::string& path, bool followLink) {
  struct stat st {};
  if ((followLink ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
  return S_ISDIR(st.st_mode) && IsPrivate(st);
}

std::size_t MaxStoreFileSize() {
  return kHeaderSize + std::size_t(kMaxStoreFlavors) * kRecordHeaderSize + ScrapFlavorSizeLimit();
}

}  // namespace

OSStatus ScrapStorePath(std::filesystem::path* path) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && *runtime) {
    // Set but not usable is refused rather than replaced by another folder:
    // the user's processes would otherwise disagree about the clipboard.
    folder = runtime;
    if (folder.front() != '/' || !IsPrivateFolder(folder, true)) return internalScrapErr;
  } else {
    folder = "/tmp/glyphmint-" + std::to_string(geteuid());
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return internalScrapErr;
    // Anyone can make a name in /tmp: it must be a real folder of ours.
    if (!IsPrivateFolder(folder, false)) return internalScrapErr;
  }
  *path = std::filesystem::path(folder) / kStoreName;
  return noErr;
}

std::vector<std::uint8_t> SerializeScrapStore(const std::vector<ScrapFlavor>& flavors) {
  std::vector<std::uint8_t> out(kMagic, kMagic + sizeof kMagic);
  AppendBE32(&out, std::uint32_t(flavors.size()));
  for (const ScrapFlavor& flavor : flavors) {
    AppendBE32(&out, flavor.type);
    AppendBE32(&out, kScrapFlavorMaskNone);
    AppendBE32(&out, std::uint32_t(flavor.bytes.size()));
    out.insert(out.end(), flavor.bytes.begin(), flavor.bytes.end());
  }
  return out;
}

bool ParseScrapStore(std::span<const std::uint8_t> bytes, std::size_t limit,
                     std::vector<ScrapFlavor>* flavors) {
  flavors->clear();
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return false;
  const std::uint32_t count = LoadBE32(bytes.data() + 8);
  if (count > kMaxStoreFlavors) return false;
  std::size_t pos = kHeaderSize;
  std::size_t total = 0;
  std::vector<ScrapFlavor> parsed;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (bytes.size() - pos < kRecordHeaderSize) return false;
    const std::uint8_t* record = bytes.data() + pos;
    const std::size_t size = LoadBE32(record + 8);
    pos += kRecordHeaderSize;
    if (size > bytes.size() - pos || size > limit - total) return false;
    total += size;
    ScrapFlavor flavor;
    flavor.type = LoadBE32(record);
    flavor.bytes.assign(bytes.begin() + std::ptrdiff_t(pos),
                        bytes.begin() + std::ptrdiff_t(pos + size));
    pos += size;
    parsed.push_back(std::move(flavor));
  }
  if (pos != bytes.size()) return false;
  *flavors = std::move(parsed);
  return true;
}

OSStatus ReadScrapStore(std::vector<ScrapFlavor>* flavors) {
  flavors->clear();
  std::filesystem::path path;
  if (OSStatus status = ScrapStorePath(&path); status != noErr) return status;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? noErr : internalScrapErr;
  struct stat st {};
  const std::size_t maxSize = MaxStoreFileSize();
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !IsPrivate(st) ||
      std::uint64_t(st.st_size) > maxSize) {
    close(fd);
    return internalScrapErr;
  }
  // Read to the end, whatever the size said: the file may have been replaced
  // in between, never grown in place, but a reader trusts no length.
  std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == bytes.size()) {
      if (bytes.size() > maxSize) break;
      bytes.resize(std::min(maxSize + 1, bytes.size() + 65536));
    }
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return internalScrapErr;
    }
    if (n == 0) break;
    got += std::size_t(n);
  }
  close(fd);
  bytes.resize(got);
  if (got > maxSize || !ParseScrapStore(bytes, ScrapFlavorSizeLimit(), flavors))
    return internalScrapErr;
  return noErr;
}

OSStatus WriteScrapStore(const std::vector<ScrapFlavor>& flavors) {
  std::filesystem::path path;
  if (OSStatus status = ScrapStorePath(&path); status != noErr) return status;
  // A replacement keeps the mode and owner of the file it replaces: one that
  // is not a private file of ours (or a link) goes first, so that the new
  // one is made 0600. Readers meanwhile see an empty clipboard, as they
  // would have with the refused file.
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || !IsPrivate(st)) &&
      unlink(path.c_str()) != 0 && errno != ENOENT)
    return internalScrapErr;
  AtomicWriteOptions options;
  options.mode = 0600;
  return WriteFileAtomically(path.string(), SerializeScrapStore(flavors), options) == noErr
             ? noErr
             : internalScrapErr;
}

}  // namespace glyphmint
