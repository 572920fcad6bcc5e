/*
 * Checks the layout of icns data, finds elements in it and builds changed copies. Both rebuild
 * functions work in two passes: they first compute the exact size of the result, then walk the old
 * elements once and write each one, changed or as it was, at a moving `out` pointer. The sizes
 * added up in the first pass must match what the second writes, or the walk would run past the new
 * handle or leave bytes unset. FindTocEntry tells both how the table of contents is affected.
 */
#include "platform/icons/IcnsContainer.h"

#include <cstring>
#include <limits>

#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

namespace {

constexpr std::size_t kTocEntrySize = 8;
constexpr std::size_t kMaxIcnsSize = std::numeric_limits<std::uint32_t>::max();

// Writes an element header (type, then the length with the header) at `out`;
// returns where the element's data goes.
std::uint8_t* WriteElementHeader(std::uint8_t* out, OSType type, std::size_t length) {
  StoreBE32(out, type);
  // The cast loses nothing as long as the caller has kept the whole result within kMaxIcnsSize.
  StoreBE32(out + 4, std::uint32_t(length));
  return out + kElementHeaderSize;
}

std::uint8_t* WriteElement(std::uint8_t* out, OSType type, std::span<const std::uint8_t> data) {
  out = WriteElementHeader(out, type, data.size() + kElementHeaderSize);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!data.empty()) std::memcpy(out, data.data(), data.size());
  return out + data.size();
}

// A handle of `size` bytes that starts with the icns header for that size;
// null when there is no memory for it.
Handle NewIcnsHandle(std::size_t size) {
  // Only the header is filled in; the caller has to write each byte after it.
  Handle result = NewHandle(size);
  if (!result) return result;
  StoreBE32(result.data(), kIcnsResourceType);
  StoreBE32(result.data() + 4, std::uint32_t(size));
  return result;
}

// The table of contents of icns data, when it has one made of whole entries
// and the element being changed is not the table itself, and the offset in
// it of the entry for that element (the table's size when none lists it).
struct TocEntry {
  bool present = false;
  IconElement toc;
  std::size_t offset = 0;
};

TocEntry FindTocEntry(std::span<const std::uint8_t> icnsData, OSType type) {
  TocEntry found;
  // When the table itself is being changed the search is skipped and `toc` stays empty. A table
  // with a partial entry counts as absent here, so the rebuilds copy it unchanged.
  found.present = type != kTableOfContentsType &&
                  FindIconElement(icnsData, kTableOfContentsType, &found.toc) &&
                  found.toc.data.size() % kTocEntrySize == 0;
  found.offset = found.toc.data.size();
  if (!found.present) return found;
  for (std::size_t e = 0; e < found.toc.data.size(); e += kTocEntrySize) {
    if (LoadBE32(found.toc.data.data() + e) == type) {
      found.offset = e;
      break;
    }
  }
  return found;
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
  // Reached only for a value outside the enum, since the switch covers each named status.
  return "unknown icns status";
}

IcnsStatus CheckIcnsLayout(std::span<const std::uint8_t> icnsData) noexcept {
  if (icnsData.empty()) return IcnsStatus::kOk;
  const std::size_t size = icnsData.size();
  const std::uint8_t* p = icnsData.data();
  if (size > kMaxIcnsSize) return IcnsStatus::kTooLarge;
  if (size < kIcnsHeaderSize) return IcnsStatus::kTruncated;
  if (LoadBE32(p) != kIcnsResourceType) return IcnsStatus::kNotIcns;
  // The size checks above make these eight bytes readable, so their order matters.
  if (LoadBE32(p + 4) != size) return IcnsStatus::kLengthMismatch;
  std::size_t offset = kIcnsHeaderSize;
  while (offset < size) {
    const std::size_t remaining = size - offset;
    // Eight bytes must remain before the length field may be read. The minimum of 8 keeps the loop
    // moving, and comparing with `remaining` avoids a sum that could overflow. With 24 bytes in
    // all, an element of length 16 at offset 8 ends the walk exactly at 24.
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
  // Returning false stops the walk at the first match. Without a match `*element` is not touched;
  // with one, its data still points into `icnsData`.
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
  // Bounds the data first, so that adding the header cannot wrap where size_t has 32 bits.
  if (data.size() > kMaxIcnsSize - kElementHeaderSize) return paramErr;
  const std::size_t elementLength = data.size() + kElementHeaderSize;

  IconElement existing;
  const bool replacing = FindIconElement(icnsData, type, &existing);
  // The table entry that describes the replaced element, if the table has one.
  const TocEntry found = FindTocEntry(icnsData, type);
  const bool hasToc = found.present;
  const IconElement& toc = found.toc;
  const std::size_t tocEntry = found.offset;
  const bool tocGrows = hasToc && !replacing;

  // The empty set has no header yet, so its 8 bytes are counted here. For example, 132 bytes made
  // of the header, a table with one entry (16) and an element of 108 grow by a new element of 58
  // and a table entry of 8 to 198.
  std::size_t size = icnsData.empty() ? kIcnsHeaderSize : icnsData.size();
  if (replacing) size -= existing.length();
  if (!CheckedAdd(size, elementLength, &size)) return paramErr;
  if (tocGrows && !CheckedAdd(size, kTocEntrySize, &size)) return paramErr;
  if (size > kMaxIcnsSize) return paramErr;

  Handle result = NewIcnsHandle(size);
  if (!result) return memFullErr;
  std::uint8_t* out = result.data() + kIcnsHeaderSize;
  ForEachIconElement(icnsData, [&](const IconElement& e) {
    // Elements are matched by offset, not by type, so a later element of the same type is copied
    // unchanged.
    if (replacing && e.offset == existing.offset) {
      out = WriteElement(out, type, data);
    } else if (hasToc && e.offset == toc.offset) {
      const std::size_t tocLength = e.length() + (tocGrows ? kTocEntrySize : 0);
      std::uint8_t* entries = WriteElementHeader(out, e.type, tocLength);
      std::memcpy(entries, e.data.data(), e.data.size());
      if (tocGrows) {
        // The new entry goes behind the old ones, in the 8 bytes that `tocLength` added.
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
  // A new element goes last. For the empty set the walk visits nothing, and this writes the only
  // element.
  if (!replacing) out = WriteElement(out, type, data);

  *rebuilt = std::move(result);
  return noErr;
}

OSErr RebuildIcnsWithoutElement(std::span<const std::uint8_t> icnsData, OSType type,
                                Handle* rebuilt) {
  if (!IsWellFormedIcns(icnsData)) return paramErr;
  IconElement removed;
  if (!FindIconElement(icnsData, type, &removed)) return fnfErr;
  // The entry that lists the removed element, when the table has one.
  const TocEntry found = FindTocEntry(icnsData, type);
  const bool hasToc = found.present;
  const IconElement& toc = found.toc;
  const std::size_t tocEntry = found.offset;
  // An offset equal to the table's size means that no entry lists the element, so there is nothing
  // to cut out.
  const bool tocShrinks = hasToc && tocEntry < toc.data.size();

  // This cannot go below the header: the removed element and the table are different elements, and
  // the table holds the entry being taken out. Removing the 108-byte element from the 132 bytes
  // above leaves 16, the header and a table without entries.
  std::size_t size = icnsData.size() - removed.length() - (tocShrinks ? kTocEntrySize : 0);
  // The last element removed leaves the 8-byte header, which readers take
  // for a set without elements.
  Handle result = NewIcnsHandle(size);
  if (!result) return memFullErr;
  std::uint8_t* out = result.data() + kIcnsHeaderSize;
  ForEachIconElement(icnsData, [&](const IconElement& e) {
    // Skips just the first element of the type; later ones of the same type have other offsets and
    // stay.
    if (e.offset == removed.offset) return true;
    if (tocShrinks && e.offset == toc.offset) {
      const std::size_t tocLength = e.length() - kTocEntrySize;
      std::uint8_t* entries = WriteElementHeader(out, e.type, tocLength);
      // Copies what lies before the entry, then closes the gap with what lies after it: for an
      // entry at 8 in 24 bytes, bytes 0 to 7 stay and 16 to 23 move to 8.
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
