/*
 * Rebuilds icns data in two passes: a walk over the old elements collects them and sums the new
 * size, then header, table and element bytes are written into a fresh handle that replaces the
 * caller's only at the end.
 */
#include "platform/icons/TableOfContents.h"

#include <cstring>
#include <vector>

#include "platform/core/BytesAndSizes.h"
#include "platform/icons/IcnsContainer.h"
#include "platform/icons/IconElementTypes.h"

namespace glyphmint {

OSErr AddTableOfContents(Handle& icns) {
  if (!icns) return nilHandleErr;
  const std::span<const std::uint8_t> bytes(icns.data(), icns.size());
  if (!IsWellFormedIcns(bytes)) return paramErr;

  std::vector<IconElement> elements;
  // Summed in 64 bits so that it cannot wrap before the 32-bit check. Elements of 100 and 50 bytes
  // add 108 + 58 = 166 to the two headers.
  std::uint64_t total = kIcnsHeaderSize + kElementHeaderSize;
  const IcnsStatus walked = ForEachIconElement(bytes, [&](const IconElement& e) {
    if (e.type == kTableOfContentsType) return true;
    elements.push_back(e);
    total += 8 + e.length();
    return true;
  });
  if (walked != IcnsStatus::kOk) return paramErr;
  if (total > 0xFFFFFFFFu) return paramErr;

  Handle rebuilt = NewHandle(std::size_t(total));
  if (!rebuilt) return memFullErr;
  std::uint8_t* out = rebuilt.data();
  StoreBE32(out, kIcnsResourceType);
  StoreBE32(out + 4, std::uint32_t(total));
  out += kIcnsHeaderSize;
  StoreBE32(out, kTableOfContentsType);
  StoreBE32(out + 4, std::uint32_t(kElementHeaderSize + 8 * elements.size()));
  out += kElementHeaderSize;
  for (const IconElement& e : elements) {
    StoreBE32(out, e.type);
    StoreBE32(out + 4, std::uint32_t(e.length()));
    out += 8;
  }
  for (const IconElement& e : elements) {
    // Offsets point into the old handle, so it must stay alive until this loop ends.
    std::memcpy(out, bytes.data() + e.offset, e.length());
    out += e.length();
  }
  icns = std::move(rebuilt);
  return noErr;
}

}  // namespace glyphmint
