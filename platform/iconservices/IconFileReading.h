// Reading the small files that icons come in: whole, bounded, never
// blocking on something that is not a plain file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/MacTypes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// The bytes of the plain file at `path` (a symbolic link followed) in a new
// handle. noErr; fnfErr when nothing is there or it is not a plain file;
// ioErr when it cannot be read or holds more than `maxBytes`; memFullErr.
// `*bytes` is changed only on success.
OSErr ReadWholeFile(const std::string& path, std::size_t maxBytes, Handle* bytes);

// True when `bytes` are whole icns data with their header: what an icns file
// holds (zero bytes, the empty set in memory, is no icns file). Element types
// are not looked at, so every type that real files hold passes.
bool HoldsIcnsData(const Handle& bytes);

}  // namespace glyphmint
