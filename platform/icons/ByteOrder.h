// Explicit big-endian access to byte buffers and overflow-checked size
// arithmetic, for everything the icons layer reads from outside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace glyphmint::icons {

// Caller guarantees four readable bytes at `p`.
constexpr std::uint32_t LoadBE32(const std::uint8_t* p) noexcept {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// Caller guarantees four writable bytes at `p`.
constexpr void StoreBE32(std::uint8_t* p, std::uint32_t value) noexcept {
  p[0] = std::uint8_t(value >> 24);
  p[1] = std::uint8_t(value >> 16);
  p[2] = std::uint8_t(value >> 8);
  p[3] = std::uint8_t(value);
}

// `*sum = a + b`; false (and *sum untouched) when that overflows.
template <typename T>
constexpr bool CheckedAdd(T a, T b, T* sum) noexcept {
  if (a > std::numeric_limits<T>::max() - b) return false;
  *sum = a + b;
  return true;
}

// `*product = a * b`; false (and *product untouched) when that overflows.
template <typename T>
constexpr bool CheckedMul(T a, T b, T* product) noexcept {
  if (a != 0 && b > std::numeric_limits<T>::max() / a) return false;
  *product = a * b;
  return true;
}

}  // namespace glyphmint::icons
