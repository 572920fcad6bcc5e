// Basic value types shared by every service of the platform layer: four-character
// codes and result codes, as Mac programs and file formats know them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace glyphmint {

// A four-character code packed big-endian: the first character is the most
// significant byte, so 'ICN#' is 0x49434E23. Compared as a whole value.
using OSType = std::uint32_t;
using ResType = OSType;

// 16-bit result codes of the Memory, Resource and File Managers; 0 is success.
using OSErr = std::int16_t;
// 32-bit result codes.
using OSStatus = std::int32_t;

// The code of four characters known only at run time (a table, an input); 0
// when `code` is not four characters long.
constexpr OSType fourCC(std::string_view code) noexcept {
  if (code.size() != 4) return 0;
  return (OSType(std::uint8_t(code[0])) << 24) | (OSType(std::uint8_t(code[1])) << 16) |
         (OSType(std::uint8_t(code[2])) << 8) | OSType(std::uint8_t(code[3]));
}

// 'abcd' written as fourCC("abcd"). A literal of any other length does not
// compile.
constexpr OSType fourCC(const char (&code)[5]) noexcept {
  return fourCC(std::string_view(code, 4));
}
template <std::size_t N>
OSType fourCC(const char (&code)[N]) = delete;

// The four characters of a code, for messages and test names.
inline std::string fourCCString(OSType code) {
  return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// Result codes used across the layer.
inline constexpr OSErr noErr = 0;
inline constexpr OSErr paramErr = -50;
inline constexpr OSErr memFullErr = -108;
inline constexpr OSErr nilHandleErr = -109;
inline constexpr OSErr fnfErr = -43;    // no such file or folder
inline constexpr OSErr dupFNErr = -48;  // a file of that name already exists
inline constexpr OSErr ioErr = -36;
inline constexpr OSErr eofErr = -39;
inline constexpr OSErr wrPermErr = -61;
inline constexpr OSErr bdNamErr = -37;
inline constexpr OSErr resNotFound = -192;
inline constexpr OSErr resFNotFound = -193;
inline constexpr OSErr mapReadErr = -199;
inline constexpr OSErr addResFailed = -194;
inline constexpr OSErr rmvResFailed = -196;
inline constexpr OSErr invalidIconRefErr = -2580;

}  // namespace glyphmint
