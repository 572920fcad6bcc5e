// File names as UTF-16 units, the form that the catalog and resource-file
// calls take, and back to the bytes that Linux stores.
//
// Linux names are bytes, usually but not always UTF-8. Each byte that is not
// part of a well-formed UTF-8 sequence becomes one unit of its own: the lone
// low surrogate U+DC80 + (byte - 0x80), the same escape Python uses for such
// names. So every name converts, each stray byte counts as one unit, and the
// way back gives the original bytes exactly.
#pragma once

#include <string>
#include <string_view>

namespace glyphmint {

using UniChar = char16_t;

// The UTF-16 units of a file name (any bytes).
std::u16string UTF16FromFileName(std::string_view name);

// The bytes of a file name from its UTF-16 units; false for units that no
// name of ours gives: an unpaired surrogate other than the escapes above.
bool FileNameFromUTF16(std::u16string_view units, std::string* name);

// The number of UTF-16 units of a file name, as UTF16FromFileName counts them.
std::size_t UTF16Length(std::string_view name);

}  // namespace glyphmint
