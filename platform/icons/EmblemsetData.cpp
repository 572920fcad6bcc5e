/*
 * Sets, removes and reads single elements of icns data held in a Handle. Raw data passes through
 * the element codec on its way in and out, while the container functions do the layout work. Each
 * change is built in a second Handle that replaces the caller's only after success.
 */
#include "platform/icons/EmblemsetData.h"

#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementCodec.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

OSErr SetEmblemsetData(Handle& icns, OSType elementType, const Handle& rawData) {
  if (!icns || !rawData) return nilHandleErr;
  if (elementType == kTableOfContentsType) return paramErr;
  // Checked before encoding, so that bad icns data costs no encoding work; the storing half checks
  // again for its direct callers.
  if (!IsWellFormedIcns(icns.bytes())) return paramErr;

  Handle stored;
  if (OSErr err = EncodeIconElement(elementType, rawData.bytes(), &stored); err != noErr)
    return err;
  return SetEncodedEmblemsetData(icns, elementType, stored.bytes());
}

OSErr SetEncodedEmblemsetData(Handle& icns, OSType elementType,
                              std::span<const std::uint8_t> storedData) {
  if (!icns) return nilHandleErr;
  if (elementType == kTableOfContentsType) return paramErr;
  if (!IsWellFormedIcns(icns.bytes())) return paramErr;
  // The icns data is rebuilt beside the old one and swapped in only when whole,
  // so a failure leaves `icns` as it was.
  Handle rebuilt;
  if (OSErr err = RebuildIcnsWithElement(icns.bytes(), elementType, storedData, &rebuilt);
      err != noErr) {
    return err;
  }
  icns = std::move(rebuilt);
  return noErr;
}

OSErr RemoveEmblemsetData(Handle& icns, OSType elementType) {
  if (!icns) return nilHandleErr;
  Handle rebuilt;
  const OSErr err = RebuildIcnsWithoutElement(icns.bytes(), elementType, &rebuilt);
  // The container's code for a missing element becomes the one this interface promises; its
  // paramErr already covers malformed icns data.
  if (err == fnfErr) return noSuchIconErr;
  if (err != noErr) return err;
  icns = std::move(rebuilt);
  return noErr;
}

OSErr GetEmblemsetData(const Handle& icns, OSType elementType, Handle& rawData) {
  if (!icns || !rawData) return nilHandleErr;
  if (!IsWellFormedIcns(icns.bytes())) return paramErr;
  IconElement element;
  if (!FindIconElement(icns.bytes(), elementType, &element)) return noSuchIconErr;
  Handle raw;
  // `element.data` views the bytes of `icns`, so it is decoded into a separate handle before
  // `rawData` is replaced.
  if (OSErr err = DecodeIconElement(elementType, element.data, &raw); err != noErr) return err;
  rawData = std::move(raw);
  return noErr;
}

}  // namespace glyphmint
