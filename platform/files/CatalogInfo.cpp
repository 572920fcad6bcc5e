/*
 * Reads and writes an item's 32 bytes of Finder information, kept in its AppleDouble sidecar, as
 * two 16-byte halves that the caller picks by bitmap. Both catalog calls refuse unsupported bits
 * and validate the reference before reading the sidecar, then start from what ServedFinderInfo
 * gives for it. A set merges the chosen halves into that and stores the result within a batch. The
 * FileInfo conversions and flag accessors work on big-endian bytes in memory alone.
 */
#include "platform/files/CatalogInfo.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/core/BytesAndSizes.h"
#include "platform/files/AppleDouble.h"
#include "platform/files/ServerFinderInfo.h"

namespace glyphmint {

namespace {

constexpr FSCatalogInfoBitmap kSupportedInfo = kFSCatInfoFinderInfo | kFSCatInfoFinderXInfo;
// Past the four-byte type and four-byte creator: flags 0x4000 are stored as 0x40 at byte 8 and
// 0x00 at byte 9.
constexpr std::size_t kFinderFlagsOffset = 8;

}  // namespace

std::uint16_t FSCatalogInfo::finderFlags() const {
  return LoadBE16(finderInfo.data() + kFinderFlagsOffset);
}

void FSCatalogInfo::setFinderFlags(std::uint16_t flags) {
  StoreBE16(finderInfo.data() + kFinderFlagsOffset, flags);
}

FileInfo FileInfo::from(const std::array<std::uint8_t, 16>& b) {
  FileInfo info;
  info.fileType = LoadBE32(b.data());
  info.fileCreator = LoadBE32(b.data() + 4);
  info.finderFlags = LoadBE16(b.data() + 8);
  // The cast brings back the sign: 0xFFFE reads as -2, and bytes() turns it into the same two
  // bytes again.
  info.locationV = std::int16_t(LoadBE16(b.data() + 10));
  info.locationH = std::int16_t(LoadBE16(b.data() + 12));
  info.reservedField = LoadBE16(b.data() + 14);
  return info;
}

std::array<std::uint8_t, 16> FileInfo::bytes() const {
  std::array<std::uint8_t, 16> b{};
  StoreBE32(b.data(), fileType);
  StoreBE32(b.data() + 4, fileCreator);
  StoreBE16(b.data() + 8, finderFlags);
  StoreBE16(b.data() + 10, std::uint16_t(locationV));
  StoreBE16(b.data() + 12, std::uint16_t(locationH));
  StoreBE16(b.data() + 14, reservedField);
  return b;
}

OSErr FSGetCatalogInfo(const FSRef& ref, FSCatalogInfoBitmap whichInfo, FSCatalogInfo* catalogInfo,
                       FSRef* parentRef) {
  if (whichInfo & ~kSupportedInfo) return paramErr;
  if (whichInfo != kFSCatInfoNone && !catalogInfo) return paramErr;
  if (OSErr err = FSRefValidate(ref); err != noErr) return err;

  // Held here until the sidecar has been read, so that a failure leaves the caller's parentRef as
  // it was.
  FSRef parent;
  if (parentRef) {
    if (OSErr err = FSRefMakeParent(ref, &parent); err != noErr) return err;
  }
  if (whichInfo != kFSCatInfoNone) {
    // Stays all zeros for an item without a sidecar path, so the root folder reads without an
    // error.
    AppleDoubleFinderInfo stored{};
    std::string sidecar = AppleDoublePathFor(ref.path);
    if (!sidecar.empty()) {
      std::optional<AppleDoubleFile> file;
      if (OSErr err = ReadAppleDouble(sidecar, &file); err != noErr) return err;
      stored = ServedFinderInfo(ref.path, file);
    }
    if (whichInfo & kFSCatInfoFinderInfo) {
      std::copy_n(stored.begin(), 16, catalogInfo->finderInfo.begin());
    }
    if (whichInfo & kFSCatInfoFinderXInfo) {
      std::copy_n(stored.begin() + 16, 16, catalogInfo->extFinderInfo.begin());
    }
  }
  if (parentRef) *parentRef = std::move(parent);
  return noErr;
}

OSErr FSSetCatalogInfo(const FSRef& ref, FSCatalogInfoBitmap whichInfo,
                       const FSCatalogInfo& catalogInfo) {
  if (whichInfo & ~kSupportedInfo) return paramErr;
  if (OSErr err = FSRefValidate(ref); err != noErr) return err;
  if (whichInfo == kFSCatInfoNone) return noErr;
  std::string sidecar = AppleDoublePathFor(ref.path);
  if (sidecar.empty()) return fnfErr;  // the root folder has no place for it

  std::optional<AppleDoubleFile> file;
  if (OSErr err = ReadAppleDouble(sidecar, &file); err != noErr) return err;
  // An update replaces all 32 bytes, so the half not asked for must be filled with its present
  // value or it would be lost.
  AppleDoubleFinderInfo info = ServedFinderInfo(ref.path, file);
  if (whichInfo & kFSCatInfoFinderInfo) {
    std::copy(catalogInfo.finderInfo.begin(), catalogInfo.finderInfo.end(), info.begin());
  }
  if (whichInfo & kFSCatInfoFinderXInfo) {
    std::copy(catalogInfo.extFinderInfo.begin(), catalogInfo.extFinderInfo.end(),
              info.begin() + 16);
  }
  AppleDoubleUpdate update;
  update.finderInfo = info;
  // The sidecar and the server copies change together, when the batch
  // commits; outside one, in a batch of this call's own.
  std::optional<AppleDoubleBatch> own;
  // Inside a caller's batch, noErr means only that the change is recorded, and the caller must
  // still commit. A batch opened here ends uncommitted on either error below and writes nothing.
  if (AppleDoubleBatchLevel() == 0) own.emplace();
  if (OSErr err = UpdateAppleDouble(sidecar, update); err != noErr) return err;
  if (!DeferServerFinderInfo(ref.path, info)) return memFullErr;
  return own ? own->commit() : noErr;
}

}  // namespace glyphmint
