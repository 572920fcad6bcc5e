#include "platform/files/ServerFinderInfo.h"

#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/core/BytesAndSizes.h"
#include "platform/core/LastError.h"
#include "platform/files/CatalogInfo.h"

namespace glyphmint {

namespace {

constexpr std::uint32_t kAfpSignature = 0x41465000;  // "AFP\0"
constexpr std::uint32_t kAfpVersion = 0x00000100;
constexpr std::size_t kAfpInfoLength = 60;
constexpr std::size_t kAfpFinderInfoOffset = 16;
// The Finder flags word within the 32 bytes.
constexpr std::size_t kFinderFlagsInFinderInfo = 8;
// netatalk's attribute is 402 bytes; anything much larger is no copy of ours
// to follow.
constexpr std::size_t kMaxAttributeBytes = 64 * 1024;

constexpr const char* kAttributes[] = {kNetatalkMetadataAttribute, kAfpInfoStreamAttribute};

std::optional<std::size_t> finderInfoOffset(const char* attribute,
                                            std::span<const std::uint8_t> value) {
  return attribute == kNetatalkMetadataAttribute ? NetatalkFinderInfoOffset(value)
                                                 : AfpInfoFinderInfoOffset(value);
}

// The value of `attribute` of `path` (not following a final link); nothing
// when it is absent, cannot be read or is too large to be a copy.
std::optional<std::vector<std::uint8_t>> readAttribute(const std::string& path,
                                                       const char* attribute) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t size = lgetxattr(path.c_str(), attribute, nullptr, 0);
    if (size < 0 || std::size_t(size) > kMaxAttributeBytes) return std::nullopt;
    std::vector<std::uint8_t> value(std::size_t(size) + 1);
    const ssize_t got = lgetxattr(path.c_str(), attribute, value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;  // it grew in between
    if (got < 0 || std::size_t(got) > std::size_t(size)) return std::nullopt;
    value.resize(std::size_t(got));
    return value;
  }
  return std::nullopt;
}

struct Deferred {
  int level;
  std::string path;
  AppleDoubleFinderInfo info;
};

std::vector<Deferred>& deferred() {
  thread_local std::vector<Deferred> pending;
  return pending;
}

}  // namespace

std::optional<std::size_t> NetatalkFinderInfoOffset(std::span<const std::uint8_t> value) {
  if (value.size() > kMaxAttributeBytes) return std::nullopt;
  AppleDoubleFile header;
  std::vector<std::uint8_t> copy(value.begin(), value.end());
  if (ParseAppleDouble(std::move(copy), &header) != AppleDoubleStatus::kOk) return std::nullopt;
  const AppleDoubleEntry* info = header.find(kAppleDoubleFinderInfoID);
  // The parser reads a sidecar that Samba left short as if it were whole;
  // a copy must hold its 32 bytes itself.
  if (!info || info->length < kAppleDoubleFinderInfoLength ||
      std::size_t(info->offset) + kAppleDoubleFinderInfoLength > value.size()) {
    return std::nullopt;
  }
  return std::size_t(info->offset);
}

std::optional<std::size_t> AfpInfoFinderInfoOffset(std::span<const std::uint8_t> value) {
  // vfs_streams_xattr keeps a NUL after the stream's bytes.
  const bool sized =
      value.size() == kAfpInfoLength || (value.size() == kAfpInfoLength + 1 && value.back() == 0);
  if (!sized || LoadBE32(value.data()) != kAfpSignature ||
      LoadBE32(value.data() + 4) != kAfpVersion) {
    return std::nullopt;
  }
  return kAfpFinderInfoOffset;
}

AppleDoubleFinderInfo ServerFinderInfo::finderInfo() const {
  AppleDoubleFinderInfo info{};
  std::memcpy(info.data(), value.data() + finderInfoOffset, info.size());
  return info;
}

std::vector<ServerFinderInfo> ReadServerFinderInfo(const std::string& itemPath) {
  std::vector<ServerFinderInfo> copies;
  try {
    for (const char* attribute : kAttributes) {
      std::optional<std::vector<std::uint8_t>> value = readAttribute(itemPath, attribute);
      if (!value) continue;
      const std::optional<std::size_t> offset = finderInfoOffset(attribute, *value);
      if (!offset) continue;
      copies.push_back({attribute, std::move(*value), *offset});
    }
    // What an open batch is to write is what the copies hold for now.
    for (const Deferred& change : deferred()) {
      if (change.path != itemPath) continue;
      for (ServerFinderInfo& copy : copies) {
        std::copy(change.info.begin(), change.info.end(),
                  copy.value.begin() + std::ptrdiff_t(copy.finderInfoOffset));
      }
    }
  } catch (const std::bad_alloc&) {
    // Without memory there is no copy to follow; the sidecar stands.
    copies.clear();
  }
  return copies;
}

bool ServerTakesFinderInfoFromSidecar(const AppleDoubleFile& sidecar) {
  static constexpr char kMacFiller[] = "Mac OS X        ";
  return sidecar.find(kAppleDoubleFinderInfoID) != nullptr && sidecar.bytes.size() >= 24 &&
         std::memcmp(sidecar.bytes.data() + 8, kMacFiller, 16) == 0;
}

AppleDoubleFinderInfo ServedFinderInfo(const std::string& itemPath,
                                       const std::optional<AppleDoubleFile>& sidecar) {
  if (sidecar && ServerTakesFinderInfoFromSidecar(*sidecar)) return sidecar->finderInfo();
  const std::vector<ServerFinderInfo> copies = ReadServerFinderInfo(itemPath);
  if (!copies.empty()) return copies.front().finderInfo();
  return sidecar ? sidecar->finderInfo() : AppleDoubleFinderInfo{};
}

void ServerFinderInfoUpdate::add(const std::string& itemPath, const AppleDoubleFinderInfo& info) {
  try {
    addWrites(itemPath, info);
  } catch (const std::bad_alloc&) {
    outOfMemory_ = true;
  }
}

void ServerFinderInfoUpdate::addWrites(const std::string& itemPath,
                                       const AppleDoubleFinderInfo& info) {
  for (const char* attribute : kAttributes) {
    const auto noted = std::find_if(writes_.begin(), writes_.end(), [&](const Write& w) {
      return w.attribute == attribute && w.path == itemPath;
    });
    if (noted != writes_.end()) {
      // Changed again before the group ran: the later Finder information
      // holds, still made from the copy's value now.
      std::copy(info.begin(), info.end(),
                noted->newValue.begin() + std::ptrdiff_t(noted->finderInfoOffset));
      continue;
    }
    std::optional<std::vector<std::uint8_t>> value = readAttribute(itemPath, attribute);
    if (!value) continue;
    const std::optional<std::size_t> offset = finderInfoOffset(attribute, *value);
    if (!offset) continue;  // not sound: not ours to change
    std::vector<std::uint8_t> changed = *value;
    std::copy(info.begin(), info.end(), changed.begin() + std::ptrdiff_t(*offset));
    writes_.push_back({itemPath, attribute, std::move(*value), std::move(changed), *offset});
  }
}

OSErr ServerFinderInfoUpdate::addTo(FileGroupUpdate& group) { return addSome(group, -1); }

OSErr ServerFinderInfoUpdate::addTo(FileGroupUpdate& group, bool clearing) {
  return addSome(group, clearing ? 1 : 0);
}

// `clearing`: -1 for every copy, 1 for those losing the custom-icon flag,
// 0 for the others.
OSErr ServerFinderInfoUpdate::addSome(FileGroupUpdate& group, int clearing) {
  if (outOfMemory_) {
    SetLastSystemError(ENOMEM);
    return memFullErr;
  }
  try {
    for (Write& w : writes_) {
      // A copy that keeps its bytes is no step: it is neither rewritten nor
      // checked.
      if (w.added || w.newValue == w.oldValue) continue;
      if (clearing >= 0) {
        const std::size_t flagsAt = w.finderInfoOffset + kFinderFlagsInFinderInfo;
        const bool cleared = (LoadBE16(w.oldValue.data() + flagsAt) & kHasCustomIcon) != 0 &&
                             (LoadBE16(w.newValue.data() + flagsAt) & kHasCustomIcon) == 0;
        if (cleared != (clearing == 1)) continue;
      }
      w.added = true;
      std::string what = "the server's copy of the Finder information of '" + w.path + "' (" +
                         w.attribute + ") cannot be written";
      if (OSErr err = group.changeAttribute(w.path, w.attribute, std::move(w.oldValue),
                                            std::move(w.newValue), std::move(what));
          err != noErr) {
        SetLastSystemError(ENOMEM);
        return err;
      }
    }
  } catch (const std::bad_alloc&) {
    SetLastSystemError(ENOMEM);
    return memFullErr;
  }
  return noErr;
}

bool DeferServerFinderInfo(const std::string& itemPath, const AppleDoubleFinderInfo& info) {
  const int level = AppleDoubleBatchLevel();
  if (level == 0) return false;
  try {
    deferred().push_back({level, itemPath, info});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

ServerFinderInfoUpdate TakeDeferredServerFinderInfo(int level) {
  ServerFinderInfoUpdate update;
  auto& pending = deferred();
  for (const Deferred& change : pending) {
    if (change.level >= level) update.add(change.path, change.info);
  }
  DropDeferredServerFinderInfo(level);
  return update;
}

void DropDeferredServerFinderInfo(int level) noexcept {
  auto& pending = deferred();
  pending.erase(std::remove_if(pending.begin(), pending.end(),
                               [level](const Deferred& change) { return change.level >= level; }),
                pending.end());
}

}  // namespace glyphmint
