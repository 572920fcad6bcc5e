// Change notification. There is no Finder on Linux to tell that a folder's
// contents changed, so the call only checks that the folder is there.
#pragma once

#include <cstdint>

#include "platform/MacTypes.h"
#include "platform/files/FSRef.h"

namespace glyphmint {

using FNMessage = std::uint32_t;
using OptionBits = std::uint32_t;
inline constexpr FNMessage kFNDirectoryModifiedMessage = 1;
inline constexpr OptionBits kNilOptions = 0;

// noErr when `ref` names an existing folder and the message is
// kFNDirectoryModifiedMessage; fnfErr when the folder is gone or the item is
// not a folder; paramErr for another message.
OSErr FNNotify(const FSRef& ref, FNMessage message, OptionBits flags);

}  // namespace glyphmint
