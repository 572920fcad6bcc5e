// Explicit byte order for every format read from or written to outside (icns
// data, sidecars, resource forks, image headers), and size arithmetic that
// reports overflow instead of wrapping. Callers check that the bytes are there
// (RangeFits) before they load or store them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glyphmint {

constexpr std::uint16_t LoadBE16(const std::uint8_t* p) noexcept {
  return std::uint16_t((unsigned(p[0]) << 8) | unsigned(p[1]));
}
constexpr std::uint32_t LoadBE24(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | std::uint32_t(p[2]);
}
constexpr std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

constexpr void StoreBE16(std::uint8_t* p, std::uint16_t value) noexcept {
  p[0] = std::uint8_t(value >> 8);
  p[1] = std::uint8_t(value);
}
constexpr void StoreBE24(std::uint8_t* p, std::uint32_t value) noexcept {
  p[0] = std::uint8_t(value >> 16);
  p[1] = std::uint8_t(value >> 8);
  p[2] = std::uint8_t(value);
}
constexpr void StoreBE32(std::uint8_t* p, std::uint32_t value) noexcept {
  p[0] = std::uint8_t(value >> 24);
  p[1] = std::uint8_t(value >> 16);
  p[2] = std::uint8_t(value >> 8);
  p[3] = std::uint8_t(value);
}

// Little-endian, for the formats born on other systems (BMP, ICO, TIFF "II").
constexpr std::uint16_t LoadLE16(const std::uint8_t* p) noexcept {
  return std::uint16_t(unsigned(p[0]) | (unsigned(p[1]) << 8));
}
constexpr std::uint32_t LoadLE32(const std::uint8_t* p) noexcept {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes;
// written as a subtraction so that it cannot overflow.
constexpr bool RangeFits(std::size_t offset, std::size_t length, std::size_t size) noexcept {
  return offset <= size && length <= size - offset;
}

// `*sum = a + b`; false (and *sum untouched) when that overflows T.
template <typename T>
constexpr bool CheckedAdd(T a, T b, T* sum) noexcept {
  T result{};
  if (__builtin_add_overflow(a, b, &result)) return false;
  *sum = result;
  return true;
}

// `*product = a * b`; false (and *product untouched) when that overflows T.
template <typename T>
constexpr bool CheckedMul(T a, T b, T* product) noexcept {
  T result{};
  if (__builtin_mul_overflow(a, b, &result)) return false;
  *product = result;
  return true;
}

}  // namespace glyphmint
