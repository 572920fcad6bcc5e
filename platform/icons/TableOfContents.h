// The table of contents that current icns files begin with: a 'TOC ' element
// listing the type and length of every element after it.
#pragma once

#include "platform/MacTypes.h"
#include "platform/memory/Handle.h"

namespace glyphmint {

// Gives `icns` a table of contents as its first element, listing every other
// element in order (an old table is replaced). Storing elements afterwards
// keeps it true. noErr; nilHandleErr for a null handle; paramErr when `icns`
// is not well-formed icns data or the result would not fit the 32-bit
// length; memFullErr when memory cannot be had. On failure `icns` is
// unchanged.
OSErr AddTableOfContents(Handle& icns);

}  // namespace glyphmint
