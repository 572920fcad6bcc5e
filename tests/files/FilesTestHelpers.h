// Fixtures shared by the tests of file references, sidecars, resource forks
// and custom icons.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/FSRef.h"
#include "platform/files/ResourceFork.h"
#include "platform/memory/Handle.h"
#include "tests/support/TestSupport.h"

namespace glyphmint {

// Parser statuses print by name in test failures.
inline void PrintTo(AppleDoubleStatus status, std::ostream* out) { *out << ToString(status); }
inline void PrintTo(ResourceForkStatus status, std::ostream* out) { *out << ToString(status); }

}  // namespace glyphmint

namespace glyphmint::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes patternBytes(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(seed + i * 7 + (i >> 8));
  return bytes;
}

inline std::uint32_t be32(const Bytes& bytes, std::size_t at) {
  return LoadBE32(bytes.data() + at);
}
inline std::uint16_t be16(const Bytes& bytes, std::size_t at) {
  return LoadBE16(bytes.data() + at);
}

// A reference to `path`, which must exist.
inline FSRef refTo(const std::filesystem::path& path) {
  FSRef ref;
  EXPECT_EQ(FSPathMakeRef(path.string(), &ref), noErr) << path;
  return ref;
}

// Changes the current folder for the life of the object.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~ScopedCurrentDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
  ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// An AppleDouble sidecar laid out entry after entry in the order given.
struct SidecarEntry {
  std::uint32_t id;
  Bytes data;
};
inline Bytes makeSidecar(const std::vector<SidecarEntry>& entries, bool macFiller = true) {
  Bytes out(26 + 12 * entries.size(), 0);
  StoreBE32(out.data(), kAppleDoubleMagic);
  StoreBE32(out.data() + 4, kAppleDoubleVersion);
  if (macFiller) std::memcpy(out.data() + 8, "Mac OS X        ", 16);
  StoreBE16(out.data() + 24, std::uint16_t(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t* d = out.data() + 26 + 12 * i;
    StoreBE32(d, entries[i].id);
    StoreBE32(d + 4, std::uint32_t(out.size()));
    StoreBE32(d + 8, std::uint32_t(entries[i].data.size()));
    out.insert(out.end(), entries[i].data.begin(), entries[i].data.end());
  }
  return out;
}

// 32 bytes of Finder information: type, creator, flags, the rest zero.
inline Bytes finderInfoBytes(std::string_view type, std::string_view creator, std::uint16_t flags) {
  Bytes info(32, 0);
  std::memcpy(info.data(), type.data(), 4);
  std::memcpy(info.data() + 4, creator.data(), 4);
  StoreBE16(info.data() + 8, flags);
  return info;
}

// A resource fork holding the resources given.
struct ForkResource {
  std::string type;
  ResID id;
  Bytes data;
  std::optional<std::string> name = std::nullopt;
  std::uint8_t attributes = 0;
};
inline Bytes makeFork(const std::vector<ForkResource>& resources) {
  ResourceForkContents contents;
  for (const auto& r : resources) {
    ResType type = LoadBE32(reinterpret_cast<const std::uint8_t*>(r.type.data()));
    ResourceTypeEntry* group = nullptr;
    for (auto& g : contents.types) {
      if (g.type == type) group = &g;
    }
    if (!group) {
      contents.types.push_back(ResourceTypeEntry{type, {}});
      group = &contents.types.back();
    }
    auto entry = std::make_unique<ResourceEntry>();
    entry->id = r.id;
    entry->name = r.name;
    entry->attributes = r.attributes;
    entry->data = NewHandleWithBytes(r.data);
    group->resources.push_back(std::move(entry));
  }
  Bytes fork;
  SerializeResourceFork(contents, &fork);
  return fork;
}

// Small icns data made by hand: 'icns', its length, then 'ICN#' with a
// 32 × 32 icon and its mask, and, when asked, an 'icl8' element.
inline Bytes makeIcnsData(std::uint8_t seed = 1, bool withIcl8 = false) {
  Bytes icn = patternBytes(256, seed);
  Bytes out(8, 0);
  auto element = [&](std::string_view type, const Bytes& data) {
    std::size_t at = out.size();
    out.resize(at + 8);
    std::memcpy(out.data() + at, type.data(), 4);
    StoreBE32(out.data() + at + 4, std::uint32_t(8 + data.size()));
    out.insert(out.end(), data.begin(), data.end());
  };
  element("ICN#", icn);
  if (withIcl8) element("icl8", patternBytes(1024, std::uint8_t(seed + 3)));
  std::memcpy(out.data(), "icns", 4);
  StoreBE32(out.data() + 4, std::uint32_t(out.size()));
  return out;
}

inline std::filesystem::path copySample(const std::string& relative,
                                        const std::filesystem::path& to) {
  std::filesystem::copy_file(testDataPath(relative), to,
                             std::filesystem::copy_options::overwrite_existing);
  return to;
}

// Everything a test may want to see unchanged about a file.
struct FileSnapshot {
  bool exists = false;
  Bytes bytes;
  ino_t inode = 0;
  timespec modified{};

  static FileSnapshot of(const std::filesystem::path& path) {
    FileSnapshot s;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return s;
    s.exists = true;
    s.inode = st.st_ino;
    s.modified = st.st_mtim;
    if (S_ISREG(st.st_mode)) s.bytes = readFile(path);
    return s;
  }
  bool operator==(const FileSnapshot& o) const {
    return exists == o.exists && bytes == o.bytes && inode == o.inode &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// The names in a folder, sorted, for showing that nothing else appeared.
inline std::vector<std::string> folderListing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace glyphmint::testing
