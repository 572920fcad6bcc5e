// The 'info' element of current icns files is a property list (XML or
// binary "bplist00"); this gives it as XML text that a person can read.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace glyphmint {

// The property list in `bytes` as XML property-list text: an XML one as it
// is, a binary one converted (dictionaries, arrays, strings, numbers,
// booleans, dates, data in base64). False, with `*text` empty, for
// bytes that are neither, or a binary list that is malformed, nests deeper
// than 32 or would give more than 1 MiB of text.
bool PropertyListAsText(std::span<const std::uint8_t> bytes, std::string* text);

}  // namespace glyphmint
