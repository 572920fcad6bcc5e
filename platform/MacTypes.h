// Basic value types shared by every service of the platform layer: four-character
// codes and result codes, as Mac programs and file formats know them. The ones
// that the public interface uses are in PublicTypes.h.
#pragma once

#include <cstdint>

#include "platform/PublicTypes.h"

namespace glyphmint {

using ResType = OSType;

// 32-bit result codes.
using OSStatus = std::int32_t;

// Result codes used across the layer.
inline constexpr OSErr paramErr = -50;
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
