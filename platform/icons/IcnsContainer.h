// The icns container layout, read and rebuilt with every length checked.
//
//   offset  bytes  field
//   0       4      'icns'
//   4       4      total length of the icns data in bytes, header included (big-endian)
//   8       ...    elements, one after another up to the total length:
//     +0    4        element type (four characters)
//     +4    4        element length in bytes, this 8-byte header included (big-endian)
//     +8    len - 8  element data
//
// Icns data of zero bytes is the empty set. A 'TOC ' element, when present, lists
// (type, element length) pairs of 8 bytes for the elements that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/MacTypes.h"
#include "platform/core/BytesAndSizes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

inline constexpr OSType kIcnsResourceType = fourCC("icns");
inline constexpr std::size_t kIcnsHeaderSize = 8;
inline constexpr std::size_t kElementHeaderSize = 8;

struct IconElement {
  OSType type = 0;
  std::size_t offset = 0;  // of the element's header within the icns data
  std::span<const std::uint8_t> data;
  std::size_t length() const { return data.size() + kElementHeaderSize; }
};

// Why icns data was refused as a container; kOk when its layout is sound.
enum class IcnsStatus : std::uint8_t {
  kOk,
  kTooLarge,          // more bytes than a 32-bit total length can count
  kTruncated,         // fewer bytes than the 8-byte header
  kNotIcns,           // the magic is not 'icns'
  kLengthMismatch,    // the total length is not the byte count
  kElementHeaderCut,  // fewer than 8 bytes left where an element begins
  kElementTooShort,   // an element length below its 8-byte header
  kElementPastEnd,    // an element reaching past the end of the icns data
};

// A short phrase for `status`, for diagnostics and test failures.
const char* ToString(IcnsStatus status) noexcept;

// Checks the layout of whole icns data: the magic, a total length equal to the
// byte count, and elements whose lengths (at least 8 each) tile the icns data
// exactly. Zero bytes is sound: the empty set.
IcnsStatus CheckIcnsLayout(std::span<const std::uint8_t> icnsData) noexcept;

// CheckIcnsLayout(icnsData) == IcnsStatus::kOk.
bool IsWellFormedIcns(std::span<const std::uint8_t> icnsData) noexcept;

// The first element of `type` in well-formed icns data; false when there is
// none or the icns data is not well-formed.
bool FindIconElement(std::span<const std::uint8_t> icnsData, OSType type,
                     IconElement* element) noexcept;

// Calls `visit(const IconElement&)` for each element of well-formed icns data,
// in order, while it returns true. When the icns data is not well-formed,
// visits nothing and gives the reason.
template <typename Visit>
IcnsStatus ForEachIconElement(std::span<const std::uint8_t> icnsData, Visit&& visit);

// Makes `*rebuilt` a copy of `icnsData` in which the first element of `type` has
// `data` instead of its old data (in the same place), or, when there is no such
// element, with a new element of `type` added at the end. A table of contents
// is kept true: the entry of a replaced element gets its new length, an added
// element gets an entry. noErr; paramErr when `icnsData` is not well-formed or
// the result would not fit the 32-bit length; memFullErr when memory cannot be
// had. `icnsData` is never changed.
OSErr RebuildIcnsWithElement(std::span<const std::uint8_t> icnsData, OSType type,
                             std::span<const std::uint8_t> data, Handle* rebuilt);

// Makes `*rebuilt` a copy of `icnsData` without its first element of `type`,
// the other elements in their order. A table of contents is kept true: the
// entry of the removed element goes with it. The last element removed leaves
// the 8-byte header. noErr; paramErr when `icnsData` is not well-formed;
// fnfErr when it holds no element of `type`; memFullErr when memory cannot be
// had. `icnsData` is never changed.
OSErr RebuildIcnsWithoutElement(std::span<const std::uint8_t> icnsData, OSType type,
                                Handle* rebuilt);

// ---------------------------------------------------------------------------

template <typename Visit>
IcnsStatus ForEachIconElement(std::span<const std::uint8_t> icnsData, Visit&& visit) {
  if (const IcnsStatus status = CheckIcnsLayout(icnsData); status != IcnsStatus::kOk) {
    return status;
  }
  std::size_t offset = icnsData.empty() ? 0 : kIcnsHeaderSize;
  while (offset < icnsData.size()) {
    const std::uint8_t* header = icnsData.data() + offset;
    const std::size_t length = LoadBE32(header + 4);
    IconElement element;
    element.type = LoadBE32(header);
    element.offset = offset;
    element.data = icnsData.subspan(offset + kElementHeaderSize, length - kElementHeaderSize);
    if (!visit(static_cast<const IconElement&>(element))) break;
    offset += length;
  }
  return IcnsStatus::kOk;
}

}  // namespace glyphmint
