/*
 * Hands out zeroed memory from one of two sources, picked by size: requests of 2 MiB or more get
 * their own mapping, smaller ones come from calloc. The allocation reports its mapped length, 0
 * meaning heap, and that number must stay with the pointer because deallocate uses it to choose
 * between munmap and free. AllocateZeroedBlock keeps it in the shared_ptr's deleter, LargeBuffer
 * in mappedLength_.
 */
#include "platform/memory/LargeBlock.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace glyphmint {

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kMapOnItsOwn = std::size_t(2) << 20;

// Rounds up to whole huge pages: 3 MiB becomes 4 MiB, and an exact multiple stays as it is.
std::size_t mappedLengthFor(std::size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// A zeroed block: mapped (length in *mapped) or from the heap (*mapped 0).
std::uint8_t* allocate(std::size_t bytes, std::size_t* mapped) noexcept {
  *mapped = 0;
  if (bytes >= kMapOnItsOwn) {
    const std::size_t length = mappedLengthFor(bytes);
    // Near the top of size_t the rounding or the extra page would wrap to a small length, so such
    // requests count as failed.
    if (length < bytes || length + kHugePage < length) return nullptr;
    // Map one huge page more and trim, so that the block starts on a huge
    // page boundary and every part of it can be backed by huge pages.
    void* region = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(region);
    // For a 3 MiB request 6 MiB are mapped; if they start 1 MiB past a boundary, 1 MiB is cut off
    // in front and 1 MiB behind, leaving 4 MiB.
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t(kHugePage - 1);
    if (aligned > start) ::munmap(region, aligned - start);
    const std::size_t tail = kHugePage - (aligned - start);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, length, MADV_HUGEPAGE);
    *mapped = length;
    return static_cast<std::uint8_t*>(block);
  }
  // calloc may return null for zero bytes, which callers would take for failure, so an empty
  // request gets one byte.
  return static_cast<std::uint8_t*>(std::calloc(bytes ? bytes : 1, 1));
}

void deallocate(std::uint8_t* block, std::size_t mapped) noexcept {
  if (!block) return;
  if (mapped) {
    ::munmap(block, mapped);
  } else {
    std::free(block);
  }
}

}  // namespace

std::shared_ptr<std::uint8_t[]> AllocateZeroedBlock(std::size_t bytes) noexcept {
  std::size_t mapped = 0;
  std::uint8_t* block = allocate(bytes, &mapped);
  if (!block) return nullptr;
  try {
    // The deleter runs also when making the owner throws.
    return std::shared_ptr<std::uint8_t[]>(block,
                                           [mapped](std::uint8_t* p) { deallocate(p, mapped); });
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

LargeBuffer::LargeBuffer(std::size_t bytes) noexcept {
  data_ = allocate(bytes, &mappedLength_);
  size_ = data_ ? bytes : 0;
}

LargeBuffer::LargeBuffer(LargeBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), mappedLength_(other.mappedLength_) {
  other.data_ = nullptr;
  other.size_ = other.mappedLength_ = 0;
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    mappedLength_ = other.mappedLength_;
    other.data_ = nullptr;
    other.size_ = other.mappedLength_ = 0;
  }
  return *this;
}

LargeBuffer::~LargeBuffer() { release(); }

void LargeBuffer::discard(std::size_t offset, std::size_t bytes) noexcept {
  if (!mappedLength_ || offset >= size_) return;
  if (bytes > size_ - offset) bytes = size_ - offset;
  // The start rounds up and the end rounds down, so bytes outside the range survive: in a 5 MiB
  // block, 4 MiB from offset 1 MiB gives back only the part from 2 to 4 MiB.
  const std::size_t begin = (offset + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t end = (offset + bytes) / kHugePage * kHugePage;
  if (begin < end) ::madvise(data_ + begin, end - begin, MADV_DONTNEED);
}

void LargeBuffer::release() noexcept {
  deallocate(data_, mappedLength_);
  data_ = nullptr;
  size_ = mappedLength_ = 0;
}

}  // namespace glyphmint
