// Finder information of files and folders, read and written through their
// AppleDouble sidecars.
//
// The 16 bytes of Finder information (FileInfo for a file, FolderInfo for a
// folder), as the Finder lays them out:
//
//   FileInfo                         FolderInfo
//   0   4  file type                 0   8  window bounds
//   4   4  creator
//   8   2  Finder flags              8   2  Finder flags
//   10  4  location (v, h)           10  4  location (v, h)
//   14  2  reserved                  14  2  reserved
//
// followed on disk by 16 bytes of extended Finder information.
#pragma once

#include <array>
#include <cstdint>

#include "platform/MacTypes.h"
#include "platform/files/FSRef.h"

namespace glyphmint {

using FSCatalogInfoBitmap = std::uint32_t;
inline constexpr FSCatalogInfoBitmap kFSCatInfoNone = 0;
inline constexpr FSCatalogInfoBitmap kFSCatInfoFinderInfo = 0x00000800;
inline constexpr FSCatalogInfoBitmap kFSCatInfoFinderXInfo = 0x00001000;

// Finder flags.
inline constexpr std::uint16_t kHasBeenInited = 0x0100;
inline constexpr std::uint16_t kHasCustomIcon = 0x0400;
inline constexpr std::uint16_t kIsInvisible = 0x4000;

struct FSCatalogInfo {
  std::array<std::uint8_t, 16> finderInfo{};
  std::array<std::uint8_t, 16> extFinderInfo{};

  std::uint16_t finderFlags() const;
  void setFinderFlags(std::uint16_t flags);
};

// The fields of a file's Finder information, for building and testing.
struct FileInfo {
  OSType fileType = 0;
  OSType fileCreator = 0;
  std::uint16_t finderFlags = 0;
  std::int16_t locationV = 0;
  std::int16_t locationH = 0;
  std::uint16_t reservedField = 0;

  static FileInfo from(const std::array<std::uint8_t, 16>& finderInfo);
  std::array<std::uint8_t, 16> bytes() const;
};

// Reads the Finder information that `whichInfo` asks for (kFSCatInfoFinderInfo,
// kFSCatInfoFinderXInfo) into `catalogInfo`, and when `parentRef` is given,
// the reference of the folder that holds the item. An item without a
// sidecar has all-zero Finder information. noErr; fnfErr when the item is
// gone; paramErr for other bits; the sidecar's error when it is damaged.
OSErr FSGetCatalogInfo(const FSRef& ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       FSRef* parentRef = nullptr);

// Writes the Finder information that `whichInfo` names; the rest of the
// sidecar (the other half of the 32 bytes, the resource fork, extended
// attributes) stays as it is. noErr; fnfErr when the item is gone or is the
// root folder; paramErr for other bits; the sidecar's error otherwise.
OSErr FSSetCatalogInfo(const FSRef& ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo& catalogInfo);

}  // namespace glyphmint
