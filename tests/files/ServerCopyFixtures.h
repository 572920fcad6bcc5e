// Server-held copies of Finder information made as the servers write them
// (netatalk's metadata attribute, Samba's AFP_AfpInfo stream attribute), and
// a sidecar as Samba leaves it, for tests that need an item a server has
// seen without running one.
#pragma once

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/files/CustomIconTestHelpers.h"

namespace glyphmint::testing {

inline constexpr std::size_t kNetatalkFinderInfoAt = 0x7A;
inline constexpr std::size_t kStreamFinderInfoAt = 16;
inline constexpr std::size_t kFlagsInFinderInfo = 8;

// netatalk's metadata attribute as Samba writes it: 402 bytes, an
// AppleDouble header with eight entries (comment, dates, Finder
// information, AFP file information, four private IDs), the bytes around
// the Finder information filled here so that a change to them shows.
inline Bytes netatalkMetadata(const Bytes& finderInfo) {
  Bytes value = patternBytes(402, 7);
  std::memset(value.data(), 0, 26);
  StoreBE32(value.data(), kAppleDoubleMagic);
  StoreBE32(value.data() + 4, kAppleDoubleVersion);
  const std::uint32_t entries[][3] = {
      {4, 0x9A, 0},           {8, 0x162, 16},         {9, 0x7A, 32},
      {14, 0x172, 4},         {0x80444556, 0x176, 8}, {0x80494E4F, 0x17E, 8},
      {0x8053594E, 0x186, 8}, {0x8053567E, 0x18E, 4},
  };
  StoreBE16(value.data() + 24, 8);
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t f = 0; f < 3; ++f)
      StoreBE32(value.data() + 26 + 12 * i + 4 * f, entries[i][f]);
  }
  std::copy(finderInfo.begin(), finderInfo.end(), value.begin() + kNetatalkFinderInfoAt);
  return value;
}

// The AFP_AfpInfo stream as vfs_streams_xattr stores it: 60 bytes and a NUL.
inline Bytes afpInfoStream(const Bytes& finderInfo) {
  Bytes value = patternBytes(61, 3);
  StoreBE32(value.data(), 0x41465000);
  StoreBE32(value.data() + 4, 0x00000100);
  std::copy(finderInfo.begin(), finderInfo.end(), value.begin() + kStreamFinderInfoAt);
  value.back() = 0;
  return value;
}

inline void setAttribute(const std::filesystem::path& item, const char* name, const Bytes& value) {
  ASSERT_EQ(lsetxattr(item.c_str(), name, value.data(), value.size(), 0), 0) << strerror(errno);
}

inline std::optional<Bytes> attribute(const std::filesystem::path& item, const char* name) {
  Bytes value(4096);
  const ssize_t got = lgetxattr(item.c_str(), name, value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(std::size_t(got));
  return value;
}

// A sidecar as Samba leaves it once it has taken the Finder information
// over: its filler reads "Netatalk", the fork entry comes first.
inline Bytes sambaRewrittenSidecar(const Bytes& finderInfo, const Bytes& fork) {
  Bytes sidecar = makeSidecar({{2, fork}, {9, finderInfo}}, false);
  std::memcpy(sidecar.data() + 8, "Netatalk        ", 16);
  return sidecar;
}

inline bool userAttributesWork(const std::filesystem::path& dir) {
  const std::filesystem::path probe = dir / "probe";
  writeFile(probe, std::string("x"));
  const bool works = lsetxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  std::filesystem::remove(probe);
  return works;
}

// Every extended attribute of `path` (not following a final link), by name.
inline std::map<std::string, Bytes> attributesOf(const std::filesystem::path& path) {
  std::map<std::string, Bytes> attributes;
  std::string names(4096, '\0');
  const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  if (length <= 0) return attributes;
  names.resize(std::size_t(length));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (std::optional<Bytes> value = attribute(path, name.c_str())) attributes[name] = *value;
  }
  return attributes;
}

}  // namespace glyphmint::testing
