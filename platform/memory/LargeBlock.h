// Zeroed blocks for large pixel and codec buffers. Blocks of several
// megabytes are mapped on their own with transparent huge pages asked for, so
// a big image costs a few hundred page faults instead of tens of thousands
// (each of which the kernel must also clear); smaller ones come from the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace glyphmint {

// A zeroed block of `bytes`, freed when the last owner goes; null when memory
// cannot be had. Never throws.
std::shared_ptr<std::uint8_t[]> AllocateZeroedBlock(std::size_t bytes) noexcept;

// A move-only zeroed block with the same allocation rules.
class LargeBuffer {
 public:
  LargeBuffer() noexcept = default;
  // Empty (data() null) when memory cannot be had.
  explicit LargeBuffer(std::size_t bytes) noexcept;
  LargeBuffer(LargeBuffer&& other) noexcept;
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  ~LargeBuffer();

  std::uint8_t* data() noexcept { return data_; }
  const std::uint8_t* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }

  // Gives the whole huge pages within `bytes` bytes from `offset` back to the
  // system, for a block consumed as it is read: those bytes are not to be read
  // again. Does nothing for blocks from the heap.
  void discard(std::size_t offset, std::size_t bytes) noexcept;

 private:
  void release() noexcept;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mappedLength_ = 0;  // 0: from the heap
};

}  // namespace glyphmint
