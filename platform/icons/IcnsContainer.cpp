#include "platform/icons/IcnsContainer.h"

#include <cstring>
#include <limits>

#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

namespace {

constexpr std::size_t kTocEntrySize = 8;
constexpr std::size_t kMaxIcnsSize = std::numeric_limits<std::uint32_t>::max();

std::uint8_t* WriteElement(std::uint8_t* out, OSType type, std::span<const std::uint8_t> data) {
  StoreBE32(out, type);
  StoreBE32(out + 4, std::uint32_t(data.size() + kElementHeaderSize));
  if (!data.empty()) std::memcpy(out + kElementHeaderSize, data.data(), data.size());
  return out + kElementHeaderSize + data.size();
}

}  // namespace

const char* ToString(IcnsStatus status) noexcept {
  switch (status) {
    case IcnsStatus::kOk:
      return "sound icns data";
    case IcnsStatus::kTooLarge:
      return "icns data too large";
    case IcnsStatus::kTruncated:
      return "icns data shorter than its header";
    case IcnsStatus::kNotIcns:
      return "not icns data (magic)";
    case IcnsStatus::kLengthMismatch:
      return "total length not the byte count";
    case IcnsStatus::kElementHeaderCut:
      return "element header cut off";
    case IcnsStatus::kElementTooShort:
      return "element length shorter than its header";
    case IcnsStatus::kElementPastEnd:
      return "element past the end of the icns data";
  }
  return "unknown icns status";
}

IcnsStatus CheckIcnsLayout(std::span<const std::uint8_t> icnsData) noexcept {
  if (icnsData.empty()) return IcnsStatus::kOk;
  const std::size_t size = icnsData.size();
  const std::uint8_t* p = icnsData.data();
  if (size > kMaxIcnsSize) return IcnsStatus::kTooLarge;
  if (size < kIcnsHeaderSize) return IcnsStatus::kTruncated;
  if (LoadBE32(p) != kIcnsResourceType) return IcnsStatus::kNotIcns;
  if (LoadBE32(p + 4) != size) return IcnsStatus::kLengthMismatch;
  std::size_t offset = kIcnsHeaderSize;
  while (offset < size) {
    const std::size_t remaining = size - offset;
    if (remaining < kElementHeaderSize) return IcnsStatus::kElementHeaderCut;
    const std::size_t length = LoadBE32(p + offset + 4);
    if (length < kElementHeaderSize) return IcnsStatus::kElementTooShort;
    if (length > remaining) return IcnsStatus::kElementPastEnd;
    offset += length;
  }
  return IcnsStatus::kOk;
}

bool IsWellFormedIcns(std::span<const std::uint8_t> icnsData) noexcept {
  return CheckIcnsLayout(icnsData) == IcnsStatus::kOk;
}

bool FindIconElement(std::span<const std::uint8_t> icnsData, OSType type,
                     IconElement* element) noexcept {
  bool found = false;
  ForEachIconElement(icnsData, [&](const IconElement& e) {
    if (e.type != type) return true;
    *element = e;
    found = true;
    return false;
  });
  return found;
}

OSErr RebuildIcnsWithElement(std::span<const std::uint8_t> icnsData, OSType type,
                             std::span<const std::uint8_t> data, Handle* rebuilt) {
  if (!IsWellFormedIcns(icnsData)) return paramErr;
  if (data.size() > kMaxIcnsSize - kElementHeaderSize) return paramErr;
  const std::size_t elementLength = data.size() + kElementHeaderSize;

  IconElement existing;
  const bool replacing = FindIconElement(icnsData, type, &existing);
  IconElement toc;
  const bool hasToc = type != kTableOfContentsType &&
                      FindIconElement(icnsData, kTableOfContentsType, &toc) &&
                      toc.data.size() % kTocEntrySize == 0;
  // The table entry that describes the replaced element, if the table has one.
  std::size_t tocEntry = toc.data.size();
  if (hasToc && replacing) {
    for (std::size_t e = 0; e < toc.data.size(); e += kTocEntrySize) {
      if (LoadBE32(toc.data.data() + e) == type) {
        tocEntry = e;
        break;
      }
    }
  }
  const bool tocGrows = hasToc && !replacing;

  std::size_t size = icnsData.empty() ? kIcnsHeaderSize : icnsData.size();
  if (replacing) size -= existing.length();
  if (!CheckedAdd(size, elementLength, &size)) return paramErr;
  if (tocGrows && !CheckedAdd(size, kTocEntrySize, &size)) return paramErr;
  if (size > kMaxIcnsSize) return paramErr;

  Handle result = NewHandle(size);
  if (!result) return memFullErr;
  std::uint8_t* out = result.data();
  StoreBE32(out, kIcnsResourceType);
  StoreBE32(out + 4, std::uint32_t(size));
  out += kIcnsHeaderSize;

  ForEachIconElement(icnsData, [&](const IconElement& e) {
    if (replacing && e.offset == existing.offset) {
      out = WriteElement(out, type, data);
    } else if (hasToc && e.offset == toc.offset) {
      const std::size_t tocLength = e.length() + (tocGrows ? kTocEntrySize : 0);
      StoreBE32(out, e.type);
      StoreBE32(out + 4, std::uint32_t(tocLength));
      std::memcpy(out + kElementHeaderSize, e.data.data(), e.data.size());
      std::uint8_t* entries = out + kElementHeaderSize;
      if (tocGrows) {
        StoreBE32(entries + e.data.size(), type);
        StoreBE32(entries + e.data.size() + 4, std::uint32_t(elementLength));
      } else if (tocEntry < e.data.size()) {
        StoreBE32(entries + tocEntry + 4, std::uint32_t(elementLength));
      }
      out += tocLength;
    } else {
      std::memcpy(out, icnsData.data() + e.offset, e.length());
      out += e.length();
    }
    return true;
  });
  if (!replacing) out = WriteElement(out, type, data);

  *rebuilt = std::move(result);
  return noErr;
}

OSErr RebuildIcnsWithoutElement(std::span<const std::uint8_t> icnsData, OSType type,
                                Handle* rebuilt) {
  if (!IsWellFormedIcns(icnsData)) return paramErr;
  IconElement removed;
  if (!FindIconElement(icnsData, type, &removed)) return fnfErr;
  IconElement toc;
  const bool hasToc = type != kTableOfContentsType &&
                      FindIconElement(icnsData, kTableOfContentsType, &toc) &&
                      toc.data.size() % kTocEntrySize == 0;
  // The entry that lists the removed element, when the table has one.
  std::size_t tocEntry = toc.data.size();
  if (hasToc) {
    for (std::size_t e = 0; e < toc.data.size(); e += kTocEntrySize) {
      if (LoadBE32(toc.data.data() + e) == type) {
        tocEntry = e;
        break;
      }
    }
  }
  const bool tocShrinks = hasToc && tocEntry < toc.data.size();

  std::size_t size = icnsData.size() - removed.length() - (tocShrinks ? kTocEntrySize : 0);
  // The last element removed leaves the 8-byte header, which readers take
  // for a set without elements.
  Handle result = NewHandle(size);
  if (!result) return memFullErr;
  std::uint8_t* out = result.data();
  StoreBE32(out, kIcnsResourceType);
  StoreBE32(out + 4, std::uint32_t(size));
  out += kIcnsHeaderSize;
  ForEachIconElement(icnsData, [&](const IconElement& e) {
    if (e.offset == removed.offset) return true;
    if (tocShrinks && e.offset == toc.offset) {
      const std::size_t tocLength = e.length() - kTocEntrySize;
      StoreBE32(out, e.type);
      StoreBE32(out + 4, std::uint32_t(tocLength));
      std::uint8_t* entries = out + kElementHeaderSize;
      std::memcpy(entries, e.data.data(), tocEntry);
      std::memcpy(entries + tocEntry, e.data.data() + tocEntry + kTocEntrySize,
                  e.data.size() - tocEntry - kTocEntrySize);
      out += tocLength;
      return true;
    }
    std::memcpy(out, icnsData.data() + e.offset, e.length());
    out += e.length();
    return true;
  });
  *rebuilt = std::move(result);
  return noErr;
}

}  // namespace glyphmint
