// Big-endian loads and stores on byte spans, and overflow-checked sizes, for
// the on-disk formats of this folder (AppleDouble sidecars, resource forks).
// Callers check that the bytes are there before they load them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphmint::files {

inline std::uint16_t LoadBE16(const std::uint8_t* p) noexcept {
  return std::uint16_t((unsigned(p[0]) << 8) | unsigned(p[1]));
}
inline std::uint32_t LoadBE24(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
}
inline std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

inline void StoreBE16(std::uint8_t* p, std::uint16_t v) noexcept {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void StoreBE24(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = std::uint8_t(v >> 16);
  p[1] = std::uint8_t(v >> 8);
  p[2] = std::uint8_t(v);
}
inline void StoreBE32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes;
// written as a subtraction so that it cannot overflow.
inline bool RangeFits(std::size_t offset, std::size_t length, std::size_t size) noexcept {
  return offset <= size && length <= size - offset;
}

}  // namespace glyphmint::files
