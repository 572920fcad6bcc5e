// The icns container: Apple's icns layout ('icns', a big-endian total
// length, then elements of type, length including the 8-byte header, data),
// held in a Handle. Elements are given and taken in their raw forms:
//
//   ic09 ic08 it32 il32 is32 (and ih32, ic07 ...): side × side pixels of four
//       bytes, alpha, red, green, blue, colour not premultiplied
//   icl8 ics8 (and ich8 ...): one system-palette index per pixel
//   t8mk l8mk s8mk h8mk: one opacity byte per pixel
//   ICN# ics# (and ich# ...): the 1-bit icon plane, then the 1-bit mask plane
//
// and stored in the encoding each type has in the format (run-length packed
// channels, PNG, or as they are).
#pragma once

#include <cstdint>
#include <span>

#include "platform/MacTypes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// Result codes of the icon data services besides those of MacTypes.h.
inline constexpr OSErr noSuchIconErr = -2581;           // no element of that type
inline constexpr OSErr noIconDataAvailableErr = -2582;  // the element cannot be decoded

// Stores `rawData` as element `elementType` of the icns data in `icns`
// (a zero-byte handle is the empty set), replacing an element of that type
// in place. noErr on success; on failure `icns` is unchanged. `rawData` stays
// the caller's.
//
// Failures: nilHandleErr for a null `icns` or `rawData`; paramErr when `icns`
// does not hold well-formed icns data, when `rawData` is not the raw size of a
// known type, or for 'TOC ' (the table of contents is kept by the container);
// memFullErr when memory cannot be had.
OSErr SetEmblemsetData(Handle& icns, OSType elementType, const Handle& rawData);

// The storing half of SetEmblemsetData, for data already in the encoding of
// its type (EncodeIconElement, IconElementCodec.h), so that elements can be
// encoded elsewhere (on other threads) and stored in order. The same results,
// but `storedData` is not checked against its type: the icns data gets it as
// it is.
OSErr SetEncodedEmblemsetData(Handle& icns, OSType elementType,
                              std::span<const std::uint8_t> storedData);

// Takes the element `elementType` out of the icns data in `icns`, keeping a
// table of contents true. noErr; nilHandleErr for a null `icns`; paramErr
// when it does not hold well-formed icns data; noSuchIconErr when there is no
// element of that type; memFullErr. On failure `icns` is unchanged.
OSErr RemoveEmblemsetData(Handle& icns, OSType elementType);

// Fills `rawData` (a handle of any size) with the raw form of element
// `elementType` of `icns`. noErr on success; otherwise the element is absent
// or cannot be decoded and `rawData` keeps its old contents.
//
// Failures: nilHandleErr for a null `icns` or `rawData`; paramErr when `icns`
// does not hold well-formed icns data; noSuchIconErr when there is no element
// of that type; noIconDataAvailableErr when its data is malformed or in an
// encoding not read here (JPEG 2000); memFullErr when memory cannot be had.
// Types the layer does not know are handed back as stored.
OSErr GetEmblemsetData(const Handle& icns, OSType elementType, Handle& rawData);

}  // namespace glyphmint
