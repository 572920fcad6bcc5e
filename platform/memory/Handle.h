// Handles: move-only owners of one resizable block of bytes.
//
// A null Handle owns nothing; a Handle of zero bytes is not null. Allocation
// never throws: a block that cannot be had gives a null Handle (NewHandle) or
// false (resize), leaving the old block as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/PublicTypes.h"

namespace glyphmint {

class GLYPHMINT_API Handle {
 public:
  Handle() noexcept = default;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&& other) noexcept;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle();

  explicit operator bool() const noexcept { return block_ != nullptr; }

  // Address of the first byte; null for a null handle, and possibly null for
  // an empty one.
  std::uint8_t* data() noexcept;
  const std::uint8_t* data() const noexcept;
  // Byte count; 0 for a null handle.
  std::size_t size() const noexcept;
  std::span<std::uint8_t> bytes() noexcept { return {data(), size()}; }
  std::span<const std::uint8_t> bytes() const noexcept { return {data(), size()}; }

  // Changes the byte count, keeping the bytes that remain in range; new bytes
  // are zero. False, with the block unchanged, when memory cannot be had or the
  // handle is null.
  [[nodiscard]] bool resize(std::size_t newSize) noexcept;

  // Replaces the contents with a copy of `source`; false (unchanged) when
  // memory cannot be had or the handle is null.
  [[nodiscard]] bool assign(std::span<const std::uint8_t> source) noexcept;

 private:
  friend Handle NewHandle(std::size_t) noexcept;
  friend void DisposeHandle(Handle&) noexcept;
  struct Block;
  Block* block_ = nullptr;
};

// A new handle of `byteCount` zeroed bytes, or null when memory cannot be had.
[[nodiscard]] GLYPHMINT_API Handle NewHandle(std::size_t byteCount) noexcept;
// A new handle holding a copy of `bytes`, or null.
[[nodiscard]] GLYPHMINT_API Handle NewHandleWithBytes(std::span<const std::uint8_t> bytes) noexcept;
// Frees the block and leaves the handle null; a null handle is ignored.
GLYPHMINT_API void DisposeHandle(Handle& handle) noexcept;
// The handle's size in bytes; 0 for null.
[[nodiscard]] GLYPHMINT_API std::size_t GetHandleSize(const Handle& handle) noexcept;
// Fills `copy` with a new handle holding the bytes of `source`, which is left
// untouched. noErr, nilHandleErr for a null source, memFullErr when memory
// cannot be had (then `copy` is left as it was).
[[nodiscard]] GLYPHMINT_API OSErr HandToHand(const Handle& source, Handle& copy) noexcept;

}  // namespace glyphmint
