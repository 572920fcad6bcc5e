// Turns an element's raw form into the bytes the icns data stores for it, and
// back. Which encoding a type has comes from IconElementTypes.h; types the
// layer does not know are stored exactly as given.
#pragma once

#include <cstdint>
#include <span>

#include "platform/MacTypes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// Makes `*stored` the stored form of element `type` from `raw`. noErr;
// paramErr when `raw` does not have the raw size of a known type; memFullErr
// when memory cannot be had. `*stored` is only set on success.
OSErr EncodeIconElement(OSType type, std::span<const std::uint8_t> raw, Handle* stored);

// Makes `*raw` the raw form of element `type` from its stored bytes. noErr;
// noIconDataAvailableErr (EmblemsetData.h) when the stored bytes are malformed or
// in an encoding not read here (JPEG 2000); memFullErr when memory cannot be
// had. `*raw` is only set on success.
OSErr DecodeIconElement(OSType type, std::span<const std::uint8_t> stored, Handle* raw);

}  // namespace glyphmint
