// The value types of the library's public interface: four-character codes,
// the interpolation setting, the folder icon file's naming and the limits of
// loading a picture, with the mark that exports a declaration from the
// shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Everything the shared library exports carries this mark; the rest of it is
// hidden (the library is built with hidden visibility).
#define GLYPHMINT_API __attribute__((visibility("default")))

namespace glyphmint {

// A four-character code packed big-endian: the first character is the most
// significant byte, so 'ICN#' is 0x49434E23. Compared as a whole value.
using OSType = std::uint32_t;

// 16-bit result codes; 0 is success.
using OSErr = std::int16_t;
inline constexpr OSErr noErr = 0;
inline constexpr OSErr memFullErr = -108;
inline constexpr OSErr nilHandleErr = -109;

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

// Image interpolation settings, by their platform values.
enum NSImageInterpolation : unsigned {
  NSImageInterpolationDefault = 0,  // bilinear
  NSImageInterpolationNone = 1,     // nearest neighbour
  NSImageInterpolationLow = 2,      // bilinear
  NSImageInterpolationHigh = 3,     // Lanczos-3
  NSImageInterpolationMedium = 4,   // bicubic
};

// Which name a folder icon file is given.
enum class FolderIconFileNaming {
  automatic,  // from the file system that holds the folder, or the Samba share serving it
  mapped,     // "Icon" + U+F00D: for a default Samba share, or a copy to FAT/exFAT/NTFS
  native,     // "Icon\r": for zips, disk images and native shares
};

// How large a decode may be. Images above `maxPixels` are refused before any
// pixel memory is taken.
struct DecodeLimits {
  std::uint64_t maxPixels = std::uint64_t(1) << 28;
  // Largest input file read, in bytes.
  std::uint64_t maxFileBytes = std::uint64_t(1) << 30;
  // The largest side, in pixels, at which the caller will draw the picture.
  // When non-zero, a larger picture may be decoded reduced (JPEG's DCT
  // scaling, JPEG 2000's resolution levels, boxes averaged as rows arrive) as
  // long as its larger side keeps at least twice this many pixels; the
  // reduced bitmap records the full size as its native size. 0 decodes at
  // full size.
  std::uint32_t neededSide = 0;
};

// Why the last failed operation of a thread failed (Emblemset::lastError()).
// Causes that are not a system call's: negative, so that they never meet an
// errno value.
enum FailureCode : int {
  kFailureNone = 0,
  kFailureUnknownFormat = -1,   // no decoder claims the bytes
  kFailureUnsupported = -2,     // a variant of the format that is not decoded
  kFailureModuleMissing = -3,   // the format's decoder module cannot be opened
  kFailureDamaged = -4,         // malformed data: the text says which check failed
  kFailureTruncated = -5,       // the data ends early: the text says where
  kFailureTooLarge = -6,        // beyond a pixel, memory or file limit: with the figures
  kFailureDecoderStopped = -7,  // a decoder child ended without an answer
  kFailureRefused = -8,         // refused for safety (a link not followed, ...)
};

struct LastError {
  int code = kFailureNone;  // an errno value (> 0), a FailureCode (< 0), or none
  std::string text;         // empty when nothing was recorded
  bool empty() const noexcept { return code == kFailureNone && text.empty(); }
};

}  // namespace glyphmint
